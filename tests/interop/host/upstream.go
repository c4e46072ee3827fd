// Connects that carry upstream settings: the provider builds the connection's upstream client
// (its debug line names the account), builds none for incognito settings, and refuses a key it
// cannot read with the client construction's own text.
package main

import (
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/x509"
	"encoding/pem"
	"fmt"
	"strings"
	"time"
)

func upstreamSettings(account, key string, incognito bool) msg {
	creds := msg(nil).str(1, account).str(3, key)
	m := msg(nil).str(1, "//assets/interop").str(3, "https://api.example.test")
	if incognito {
		m = m.varint(4, 1)
	}
	return m.sub(5, creds)
}

func accountKey() (string, error) {
	k, err := ecdsa.GenerateKey(elliptic.P384(), rand.Reader)
	if err != nil {
		return "", err
	}
	der, err := x509.MarshalPKCS8PrivateKey(k)
	if err != nil {
		return "", err
	}
	return string(pem.EncodeToMemory(&pem.Block{Type: "PRIVATE KEY", Bytes: der})), nil
}

// clientLines counts the debug lines of client construction for one account.
func (s *session) clientLines(account string) int {
	n := 0
	for _, l := range strings.Split(s.stderr.String(), "\n") {
		field := "kid=" + account
		if strings.Contains(l, "initialize client authentication") &&
			(strings.HasSuffix(l, field) || strings.Contains(l, field+" ")) {
			n++
		}
	}
	return n
}

// checkUpstream connects the asset four more times, each with its own account, and disconnects
// what it connected. The provider's standard error arrives on its own schedule, but in order: once
// the last account's line is there, the earlier ones would be too.
func checkUpstream(s *session, asset []byte) error {
	key, err := accountKey()
	if err != nil {
		return err
	}
	connect := func(settings msg) (uint32, error) {
		b, err := s.call("Connect", connectReq(asset, false, s.serve(&hostCallback{})).sub(22, settings))
		if err != nil {
			return 0, err
		}
		cr, err := decode(b)
		if err != nil {
			return 0, err
		}
		return uint32(cr.varint(1)), nil
	}

	withClient, err := connect(upstreamSettings("//agents/a", key, false))
	if err != nil {
		return fmt.Errorf("Connect with upstream settings: %v", err)
	}
	// A client built from this key would have failed the connect.
	incognito, err := connect(upstreamSettings("//agents/b", "not a key", true))
	if err != nil {
		return fmt.Errorf("Connect with incognito settings: %v", err)
	}
	want := "could not initialize client authentication: cannot load retrieved key: AuthKey must be a valid .p8 PEM file"
	bad := connectReq(asset, false, s.serve(&hostCallback{})).sub(22, upstreamSettings("//agents/c", "not a key", false))
	if err := s.mustFail("Connect", bad, want); err != nil {
		return err
	}
	last, err := connect(upstreamSettings("//agents/d", key, false))
	if err != nil {
		return fmt.Errorf("Connect with upstream settings: %v", err)
	}

	deadline := time.Now().Add(scaled(5 * time.Second))
	for s.clientLines("//agents/d") == 0 {
		if time.Now().After(deadline) {
			return fmt.Errorf("no client construction logged for the last connect within %v", scaled(5*time.Second))
		}
		time.Sleep(20 * time.Millisecond)
	}
	for _, c := range []struct {
		account string
		want    int
	}{{"//agents/a", 1}, {"//agents/b", 0}, {"//agents/c", 0}, {"//agents/d", 1}} {
		if got := s.clientLines(c.account); got != c.want {
			return fmt.Errorf("client constructions logged for %s: %d, want %d", c.account, got, c.want)
		}
	}
	// The account's key never reaches the log.
	body := strings.Split(key, "\n")[1]
	if strings.Contains(s.stderr.String(), body) {
		return fmt.Errorf("the account's private key is in the provider's log")
	}
	for _, c := range []uint32{withClient, incognito, last} {
		if err := s.disconnect(c); err != nil {
			return err
		}
	}
	return nil
}
