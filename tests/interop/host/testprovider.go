// The framework's test provider driven through every method of the provider service.
package main

import (
	"fmt"
)

func runTestProvider(path string, mtls bool) error {
	s, err := launch(path, mtls)
	if err != nil {
		return err
	}
	defer s.client.Kill()
	if err := checkTestProvider(s); err != nil {
		return fmt.Errorf("%v\nplug-in stderr:\n%s", err, s.stderrTail())
	}
	return nil
}

func checkTestProvider(s *session) error {
	b, err := s.call("ParseCLI", msg(nil).str(1, "test"))
	if err != nil {
		return fmt.Errorf("ParseCLI: %v", err)
	}
	res, err := decode(b)
	if err != nil {
		return fmt.Errorf("ParseCLI: %v", err)
	}
	asset := res.bytes(1)
	a, err := decode(asset)
	if err != nil {
		return fmt.Errorf("ParseCLI asset: %v", err)
	}
	if a.str(3) != "test" || len(a.all(17)) != 1 {
		return fmt.Errorf("ParseCLI: asset name %q with %d connections, want \"test\" with 1", a.str(3), len(a.all(17)))
	}
	if conf, _ := decode(a.all(17)[0]); conf.str(12) != "test" {
		return fmt.Errorf("ParseCLI: connection type %q, want \"test\"", conf.str(12))
	}

	// The recording lives on the host; the provider reads it through the callback it dials at connect.
	cb := &hostCallback{recordings: map[string]msg{
		recordingKey("test.item", "rec1"): resourceData("test.item", "rec1", map[string]string{"id": "rec1", "text": "recorded"}),
	}}
	b, err = s.call("Connect", connectReq(asset, true, s.serve(cb)))
	if err != nil {
		return fmt.Errorf("Connect: %v", err)
	}
	cr, err := decode(b)
	if err != nil {
		return fmt.Errorf("Connect: %v", err)
	}
	conn := uint32(cr.varint(1))
	ca, _ := decode(cr.bytes(3))
	if conn == 0 || cr.str(2) != "test" || ca.str(3) != "test" {
		return fmt.Errorf("Connect: id %d, name %q, asset %q; want an id, \"test\", \"test\"", conn, cr.str(2), ca.str(3))
	}

	// Creating a resource answers with a reference to it.
	id, err := s.reference(dataReq{Connection: conn, Resource: "test.item",
		Args: map[string]string{"id": "a1", "text": "hello"}}, "test.item")
	if err != nil {
		return fmt.Errorf("create: %v", err)
	}
	if id != "a1" {
		return fmt.Errorf("create: reference to %q, want \"a1\"", id)
	}
	reads := []struct{ id, field, want string }{
		{"a1", "text", "hello"},
		{"a1", "lazy", "a1-lazy"},
		{"a1", "lazy", "a1-lazy"}, // the cached value
		{"rec1", "text", "recorded"},
	}
	for _, r := range reads {
		if err := s.text(conn, "test.item", r.id, r.field, r.want); err != nil {
			return err
		}
	}
	if !cb.wasAsked("test.item", "rec1") {
		return fmt.Errorf("the provider read rec1 without asking the host's recording")
	}
	missing, err := s.getData(dataReq{Connection: conn, Resource: "test.item", ResourceID: "a1", Field: "nope"})
	if err != nil || missing.Error != "field 'nope' not found" {
		return fmt.Errorf("missing field: got %+v, %v", missing, err)
	}

	store := msg(nil).varint(1, uint64(conn)).
		sub(2, resourceData("test.item", "s1", map[string]string{"id": "s1", "text": "stored"}))
	if _, err := s.call("StoreData", store); err != nil {
		return fmt.Errorf("StoreData: %v", err)
	}
	if err := s.text(conn, "test.item", "s1", "text", "stored"); err != nil {
		return fmt.Errorf("after StoreData: %v", err)
	}
	badStore := msg(nil).varint(1, uint64(conn)).
		sub(2, resourceData("test.item", "s2", map[string]string{"id": "s2", "bad": "x"}))
	if err := s.mustFail("StoreData", badStore,
		"failed to add cached test.item (id: s2), field error: cannot set bad"); err != nil {
		return err
	}

	if err := s.mustFail("Heartbeat", nil, "heartbeat failed, requested interval is 0"); err != nil {
		return err
	}
	// Far longer than this run: the provider's watchdog must not fire before the shutdown.
	if _, err := s.call("Heartbeat", msg(nil).varint(1, uint64(120e9))); err != nil {
		return fmt.Errorf("Heartbeat: %v", err)
	}

	// The mock connect dials its own callback first; only then does it fail with its text.
	if err := s.mustFail("MockConnect", connectReq(asset, false, s.serve(&hostCallback{})),
		"mock connect not yet implemented"); err != nil {
		return err
	}

	if err := s.disconnect(conn); err != nil {
		return err
	}
	return s.shutdown()
}
