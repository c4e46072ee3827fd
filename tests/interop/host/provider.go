// A host session with a provider: launch through the framework, calls on the provider service
// with bounded waits, the host's callback served through the broker, and the checked shutdown.
package main

import (
	"bytes"
	"context"
	"fmt"
	"os/exec"
	"strings"
	"sync"
	"syscall"
	"time"

	plugin "github.com/hashicorp/go-plugin"
	"google.golang.org/grpc"
	"google.golang.org/grpc/codes"
	"google.golang.org/grpc/status"
)

const (
	providerService = "/tarvoln.providers.v1.ProviderPlugin/"
	callTimeout     = 30 * time.Second
)

var handshake = plugin.HandshakeConfig{
	ProtocolVersion:  1,
	MagicCookieKey:   "BASIC_PLUGIN",
	MagicCookieValue: "CI4xPZE46DJl60WHsNlwN5wJ1sl3gl",
}

type providerPlugin struct{ plugin.NetRPCUnsupportedPlugin }

func (providerPlugin) GRPCServer(*plugin.GRPCBroker, *grpc.Server) error { return nil }
func (providerPlugin) GRPCClient(_ context.Context, b *plugin.GRPCBroker, c *grpc.ClientConn) (interface{}, error) {
	return &session{broker: b, conn: c}, nil
}

type session struct {
	broker *plugin.GRPCBroker
	conn   *grpc.ClientConn
	client *plugin.Client
	cmd    *exec.Cmd
	stderr *lockedBuffer
}

// lockedBuffer keeps the plug-in's standard error for the failure report.
type lockedBuffer struct {
	mu sync.Mutex
	b  bytes.Buffer
}

func (l *lockedBuffer) Write(p []byte) (int, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	return l.b.Write(p)
}

func (l *lockedBuffer) String() string {
	l.mu.Lock()
	defer l.mu.Unlock()
	return l.b.String()
}

// launch starts the provider with the given arguments and checks its health. The caller kills it
// at the end.
func launch(path string, mtls bool, args ...string) (*session, error) {
	cmd := exec.Command(path, args...)
	// Should this host die, the provider goes too.
	cmd.SysProcAttr = &syscall.SysProcAttr{Pdeathsig: syscall.SIGKILL}
	stderr := &lockedBuffer{}
	client := plugin.NewClient(&plugin.ClientConfig{
		HandshakeConfig:  handshake,
		Plugins:          plugin.PluginSet{"provider": providerPlugin{}},
		Cmd:              cmd,
		AllowedProtocols: []plugin.Protocol{plugin.ProtocolGRPC},
		AutoMTLS:         mtls,
		StartTimeout:     scaled(10 * time.Second),
		Stderr:           stderr,
		Managed:          true,
	})
	rpc, err := client.Client()
	if err != nil {
		client.Kill()
		return nil, fmt.Errorf("connect: %v", err)
	}
	if err := rpc.Ping(); err != nil {
		client.Kill()
		return nil, fmt.Errorf("health: %v", err)
	}
	raw, err := rpc.Dispense("provider")
	if err != nil {
		client.Kill()
		return nil, fmt.Errorf("dispense: %v", err)
	}
	s := raw.(*session)
	s.client, s.cmd, s.stderr = client, cmd, stderr
	return s, nil
}

func (s *session) call(method string, req msg) ([]byte, error) {
	ctx, cancel := context.WithTimeout(context.Background(), scaled(callTimeout))
	defer cancel()
	var out []byte
	err := s.conn.Invoke(ctx, providerService+method, []byte(req), &out, grpc.ForceCodec(rawCodec{}))
	return out, err
}

// mustFail calls a method that has to fail with exactly the given message.
func (s *session) mustFail(method string, req msg, want string) error {
	_, err := s.call(method, req)
	if err == nil {
		return fmt.Errorf("%s: succeeded, want error %q", method, want)
	}
	if got := status.Convert(err).Message(); got != want {
		return fmt.Errorf("%s: error %q, want %q", method, got, want)
	}
	return nil
}

func (s *session) getData(q dataReq) (dataRes, error) {
	b, err := s.call("GetData", q.encode())
	if err != nil {
		return dataRes{}, err
	}
	return decodeDataRes(b)
}

// text reads a field that must hold the given text.
func (s *session) text(conn uint32, resource, id, field, want string) error {
	res, err := s.getData(dataReq{Connection: conn, Resource: resource, ResourceID: id, Field: field})
	where := resource + "(" + id + ")." + field
	if err != nil {
		return fmt.Errorf("%s: %v", where, err)
	}
	if res.Error != "" {
		return fmt.Errorf("%s: error %q", where, res.Error)
	}
	if res.Data.Type != string([]byte{kindString}) || string(res.Data.Value) != want {
		return fmt.Errorf("%s: got %q of type %x, want text %q", where, res.Data.Value, res.Data.Type, want)
	}
	return nil
}

// reference reads a field or creates a resource whose reply must be a reference to `resource`.
func (s *session) reference(q dataReq, resource string) (string, error) {
	res, err := s.getData(q)
	where := q.Resource + "(" + q.ResourceID + ")." + q.Field
	if err != nil {
		return "", fmt.Errorf("%s: %v", where, err)
	}
	if res.Error != "" {
		return "", fmt.Errorf("%s: error %q", where, res.Error)
	}
	if res.Data.Type != resourceType(resource) {
		return "", fmt.Errorf("%s: type %x, want a %s reference", where, res.Data.Type, resource)
	}
	return string(res.Data.Value), nil
}

func (s *session) disconnect(conn uint32) error {
	if _, err := s.call("Disconnect", msg(nil).varint(1, uint64(conn))); err != nil {
		return fmt.Errorf("disconnect: %v", err)
	}
	_, err := s.getData(dataReq{Connection: conn, Resource: "x", ResourceID: "x", Field: "x"})
	want := fmt.Sprintf("connection %d not found", conn)
	if err == nil || status.Convert(err).Message() != want {
		return fmt.Errorf("after disconnect: got %v, want %q", err, want)
	}
	return nil
}

// shutdown asks the provider service to shut down, then stops the process through the framework's
// controller; the provider must exit 0 in time.
func (s *session) shutdown() error {
	if _, err := s.call("Shutdown", nil); err != nil {
		return fmt.Errorf("shutdown: %v", err)
	}
	start := time.Now()
	s.client.Kill()
	took := time.Since(start)
	if s.cmd.ProcessState == nil {
		return fmt.Errorf("shutdown: plug-in did not exit")
	}
	if code := s.cmd.ProcessState.ExitCode(); code != 0 {
		return fmt.Errorf("shutdown: exit status %d (%v)", code, s.cmd.ProcessState)
	}
	if took > 2*time.Second {
		return fmt.Errorf("shutdown took %v", took)
	}
	return nil
}

// hostCallback is the host's side of the callback: recorded resources by name and id, and the
// recording requests it saw.
type hostCallback struct {
	mu         sync.Mutex
	recordings map[string]msg
	asked      []dataReq
}

func recordingKey(name, id string) string { return name + "\x00" + id }

func (c *hostCallback) getRecording(in []byte) ([]byte, error) {
	q, err := decodeDataReq(in)
	if err != nil {
		return nil, status.Errorf(codes.InvalidArgument, "bad request: %v", err)
	}
	c.mu.Lock()
	defer c.mu.Unlock()
	c.asked = append(c.asked, q)
	// No recording for an instance is an empty record.
	return []byte(c.recordings[recordingKey(q.Resource, q.ResourceID)]), nil
}

func (c *hostCallback) wasAsked(resource, id string) bool {
	c.mu.Lock()
	defer c.mu.Unlock()
	for _, q := range c.asked {
		if q.Resource == resource && q.ResourceID == id {
			return true
		}
	}
	return false
}

func unary(name string, f func(cb *hostCallback, in []byte) ([]byte, error)) grpc.MethodDesc {
	return grpc.MethodDesc{
		MethodName: name,
		Handler: func(srv interface{}, _ context.Context, dec func(interface{}) error, _ grpc.UnaryServerInterceptor) (interface{}, error) {
			var in []byte
			if err := dec(&in); err != nil {
				return nil, err
			}
			out, err := f(srv.(*hostCallback), in)
			if err != nil {
				return nil, err
			}
			return out, nil
		},
	}
}

var providerCallbackDesc = grpc.ServiceDesc{
	ServiceName: "tarvoln.providers.v1.ProviderCallback",
	HandlerType: (*callbackServer)(nil),
	Methods: []grpc.MethodDesc{
		unary("GetRecording", (*hostCallback).getRecording),
		unary("GetData", func(_ *hostCallback, in []byte) ([]byte, error) {
			q, _ := decodeDataReq(in)
			return nil, status.Errorf(codes.NotFound, "no other providers on this host: cannot answer %s", q.Resource)
		}),
		unary("Collect", func(*hostCallback, []byte) ([]byte, error) { return nil, nil }),
	},
	Streams: []grpc.StreamDesc{},
}

// serve announces a fresh broker id serving the callback and returns it; the provider dials it.
func (s *session) serve(cb *hostCallback) uint32 {
	id := s.broker.NextId()
	go s.broker.AcceptAndServe(id, func(opts []grpc.ServerOption) *grpc.Server {
		srv := grpc.NewServer(append(opts, grpc.CustomCodec(rawCodec{}))...)
		srv.RegisterService(&providerCallbackDesc, cb)
		return srv
	})
	return id
}

// connectReq is the Connect and MockConnect request for an asset with the host's callback.
func connectReq(asset []byte, recording bool, callback uint32) msg {
	m := msg(nil).sub(3, asset)
	if recording {
		m = m.varint(20, 1)
	}
	return m.varint(21, uint64(callback))
}

// stderrTail is the end of what the plug-in wrote, for failure reports.
func (s *session) stderrTail() string {
	out := s.stderr.String()
	if len(out) > 4000 {
		out = "..." + out[len(out)-4000:]
	}
	return strings.TrimSpace(out)
}
