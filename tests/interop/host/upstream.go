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
)

const upstreamAccount = "//agents/interop-sa"

func upstreamSettings(key string, incognito bool) msg {
	creds := msg(nil).str(1, upstreamAccount).str(3, key)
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

// clientLines counts the debug lines of client construction for the test account.
func (s *session) clientLines() int {
	n := 0
	for _, l := range strings.Split(s.stderr.String(), "\n") {
		if strings.Contains(l, "initialize client authentication") && strings.Contains(l, "kid="+upstreamAccount) {
			n++
		}
	}
	return n
}

// checkUpstream connects the asset three more times and disconnects what it connected.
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

	before := s.clientLines()
	withClient, err := connect(upstreamSettings(key, false))
	if err != nil {
		return fmt.Errorf("Connect with upstream settings: %v", err)
	}
	if got := s.clientLines() - before; got != 1 {
		return fmt.Errorf("Connect with upstream settings: %d client constructions logged, want 1", got)
	}

	incognito, err := connect(upstreamSettings("not a key", true))
	if err != nil {
		return fmt.Errorf("Connect with incognito settings: %v", err)
	}
	if got := s.clientLines() - before; got != 1 {
		return fmt.Errorf("Connect with incognito settings built a client")
	}

	want := "could not initialize client authentication: cannot load retrieved key: AuthKey must be a valid .p8 PEM file"
	if err := s.mustFail("Connect", connectReq(asset, false, s.serve(&hostCallback{})).sub(22, upstreamSettings("not a key", false)), want); err != nil {
		return err
	}

	// The account's key never reaches the log.
	body := strings.Split(key, "\n")[1]
	if strings.Contains(s.stderr.String(), body) {
		return fmt.Errorf("the account's private key is in the provider's log")
	}
	for _, c := range []uint32{withClient, incognito} {
		if err := s.disconnect(c); err != nil {
			return err
		}
	}
	return nil
}
