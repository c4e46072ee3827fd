// The real Junos provider connected to the device simulator, which this host starts on loopback
// with a fresh host key and login, and stops at the end.
package main

import (
	"bufio"
	"crypto/rand"
	"encoding/hex"
	"fmt"
	"io/ioutil"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"time"
)

type devsim struct {
	cmd        *exec.Cmd
	dir        string
	port       int
	knownHosts string
	user, pw   string
	exited     chan struct{}
}

func startDevsim(path, data string) (*devsim, error) {
	dir, err := ioutil.TempDir("", "interop-devsim-")
	if err != nil {
		return nil, err
	}
	// A login made for this run only.
	raw := make([]byte, 12)
	if _, err := rand.Read(raw); err != nil {
		os.RemoveAll(dir)
		return nil, err
	}
	d := &devsim{dir: dir, knownHosts: filepath.Join(dir, "known_hosts"), user: "netconf",
		pw: hex.EncodeToString(raw), exited: make(chan struct{})}
	d.cmd = exec.Command(path, "--listen", "127.0.0.1:0", "--data", data,
		"--host-key", filepath.Join(dir, "host_ed25519"), "--known-hosts-out", d.knownHosts,
		"--user", d.user+":"+d.pw, "--lifetime", strconv.Itoa(int(scaled(120*time.Second)/time.Second)))
	d.cmd.SysProcAttr = &syscall.SysProcAttr{Pdeathsig: syscall.SIGKILL}
	d.cmd.Stderr = os.Stderr
	out, err := d.cmd.StdoutPipe()
	if err != nil {
		os.RemoveAll(dir)
		return nil, err
	}
	if err := d.cmd.Start(); err != nil {
		os.RemoveAll(dir)
		return nil, fmt.Errorf("start devsim: %v", err)
	}
	go func() {
		d.cmd.Wait()
		close(d.exited)
	}()
	onLimit(d.stop)
	line := make(chan string, 1)
	go func() {
		l, _ := bufio.NewReader(out).ReadString('\n')
		line <- l
	}()
	select {
	case l := <-line:
		d.port, err = strconv.Atoi(strings.TrimSpace(l))
		if err != nil || d.port <= 0 {
			d.stop()
			return nil, fmt.Errorf("devsim reported no port: %q", l)
		}
	case <-time.After(scaled(10 * time.Second)):
		d.stop()
		return nil, fmt.Errorf("devsim did not report its port within %v", scaled(10*time.Second))
	}
	return d, nil
}

// stop ends the simulator: a polite signal, a bounded wait, then a kill.
func (d *devsim) stop() {
	if d.cmd.Process != nil {
		d.cmd.Process.Signal(syscall.SIGTERM)
		select {
		case <-d.exited:
		case <-time.After(scaled(2 * time.Second)):
			d.cmd.Process.Kill()
			select {
			case <-d.exited:
			case <-time.After(2 * time.Second):
			}
		}
	}
	os.RemoveAll(d.dir)
}

func runJunos(provider, simPath, data string, mtls bool) error {
	sim, err := startDevsim(simPath, data)
	if err != nil {
		return err
	}
	defer sim.stop()
	// Debug lines show which connects build an upstream client.
	s, err := launch(provider, mtls, "--log-level", "debug")
	if err != nil {
		return err
	}
	defer s.client.Kill()
	if err := checkJunos(s, sim); err != nil {
		return fmt.Errorf("%v\nplug-in stderr:\n%s", err, s.stderrTail())
	}
	return nil
}

func parseCLIFlags(flags map[string]string) msg {
	m := msg(nil).str(1, "junos")
	for _, k := range sortedKeys(flags) {
		m = m.entry(3, k, stringPrimitive(flags[k]))
	}
	return m
}

func checkJunos(s *session, sim *devsim) error {
	flags := map[string]string{"hostname": "127.0.0.1", "username": sim.user, "port": strconv.Itoa(sim.port)}
	if err := s.mustFail("ParseCLI", parseCLIFlags(flags), "password or identity-file is required"); err != nil {
		return err
	}
	flags["password"] = sim.pw
	b, err := s.call("ParseCLI", parseCLIFlags(flags))
	if err != nil {
		return fmt.Errorf("ParseCLI: %v", err)
	}
	res, err := decode(b)
	if err != nil {
		return fmt.Errorf("ParseCLI: %v", err)
	}
	// The simulator's host key is known only from the file it wrote.
	asset, err := withConnectionOptions(res.bytes(1),
		map[string]string{"known-hosts-file": sim.knownHosts, "global-known-hosts-file": ""})
	if err != nil {
		return fmt.Errorf("ParseCLI: %v", err)
	}

	b, err = s.call("Connect", connectReq(asset, false, s.serve(&hostCallback{})))
	if err != nil {
		return fmt.Errorf("Connect: %v", err)
	}
	cr, err := decode(b)
	if err != nil {
		return fmt.Errorf("Connect: %v", err)
	}
	conn := uint32(cr.varint(1))
	ca, _ := decode(cr.bytes(3))
	platform, _ := decode(ca.bytes(6))
	if conn == 0 || cr.str(2) != "junos" || ca.str(3) != "edge-fw-01" ||
		platform.str(1) != "junos" || platform.str(7) != "21.4R3-S5.4" {
		return fmt.Errorf("Connect: id %d, name %q, asset %q, platform %q %q", conn, cr.str(2), ca.str(3),
			platform.str(1), platform.str(7))
	}

	root, err := s.reference(dataReq{Connection: conn, Resource: "junos"}, "junos")
	if err != nil {
		return fmt.Errorf("junos: %v", err)
	}
	system, err := s.reference(dataReq{Connection: conn, Resource: "junos", ResourceID: root, Field: "system"}, "junos.system")
	if err != nil {
		return err
	}
	if system != "junos.system/CZ4219AF0123" {
		return fmt.Errorf("junos.system: id %q", system)
	}
	// Values from the simulator's sample data.
	texts := []struct{ resource, id, field, want string }{
		{"junos.system", system, "hostname", "edge-fw-01"},
		{"junos.system", system, "model", "srx345"},
		{"junos.system", system, "serialNumber", "CZ4219AF0123"},
		{"junos.system", system, "version", "21.4R3-S5.4"},
		{"junos.interface", "junos.interface/ge-0/0/0", "description", "uplink to isp-a"},
		// The device sent a lone 0xFF byte: it arrives as U+FFFD, and the whole reply is read.
		{"junos.interface", "junos.interface/ge-0/0/1", "description", "lab port \ufffd"},
		{"junos.routingEngine", "junos.routingEngine/0", "model", "RE-SRX345"},
	}
	lists := []struct {
		field, resource string
		want            []string
	}{
		{"interfaces", "junos.interface", []string{"junos.interface/ge-0/0/0", "junos.interface/ge-0/0/1",
			"junos.interface/ge-0/0/2", "junos.interface/ge-0/0/3", "junos.interface/lo0", "junos.interface/irb",
			"junos.interface/st0"}},
		{"routingEngines", "junos.routingEngine", []string{"junos.routingEngine/0"}},
	}
	// The lists come first: they make the instances the text reads then address.
	for _, l := range lists {
		if err := s.referenceList(conn, root, l.field, l.resource, l.want); err != nil {
			return err
		}
	}
	for _, t := range texts {
		if err := s.text(conn, t.resource, t.id, t.field, t.want); err != nil {
			return err
		}
	}
	ints := []struct {
		resource, id, field string
		want                int64
	}{
		{"junos.interface", "junos.interface/ge-0/0/0", "mtu", 1514},
		{"junos.routingEngine", "junos.routingEngine/0", "memoryTotal", 4096},
	}
	for _, n := range ints {
		r, err := s.getData(dataReq{Connection: conn, Resource: n.resource, ResourceID: n.id, Field: n.field})
		if err != nil || r.Error != "" {
			return fmt.Errorf("%s.%s: %v %q", n.resource, n.field, err, r.Error)
		}
		if got, err := r.Data.int(); err != nil || got != n.want {
			return fmt.Errorf("%s.%s: got %d (%v), want %d", n.resource, n.field, got, err, n.want)
		}
	}
	unknown, err := s.getData(dataReq{Connection: conn, Resource: "junos", ResourceID: root, Field: "nope"})
	if err != nil || unknown.Error != "cannot find 'nope' in resource 'junos'" {
		return fmt.Errorf("unknown field: got %+v, %v", unknown, err)
	}

	if err := checkUpstream(s, asset); err != nil {
		return err
	}
	if err := s.disconnect(conn); err != nil {
		return err
	}
	return s.shutdown()
}

// referenceList reads a field that must list references to exactly the given instances.
func (s *session) referenceList(conn uint32, root, field, resource string, want []string) error {
	r, err := s.getData(dataReq{Connection: conn, Resource: "junos", ResourceID: root, Field: field})
	if err != nil || r.Error != "" {
		return fmt.Errorf("junos.%s: %v %q", field, err, r.Error)
	}
	if r.Data.Type != string([]byte{kindArray})+resourceType(resource) {
		return fmt.Errorf("junos.%s: type %x, want a list of %s", field, r.Data.Type, resource)
	}
	var got []string
	for _, el := range r.Data.Array {
		if el.Type != resourceType(resource) {
			return fmt.Errorf("junos.%s: element of type %x", field, el.Type)
		}
		got = append(got, string(el.Value))
	}
	if strings.Join(got, ",") != strings.Join(want, ",") {
		return fmt.Errorf("junos.%s: got %v, want %v", field, got, want)
	}
	return nil
}
