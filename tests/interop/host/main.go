// A plug-in host built on the standard Go plug-in framework. It launches the plug-in binary given
// with -plugin, checks its health, has it dial a callback served through the broker, calls its
// services, shuts it down through the controller and checks that it exited 0 in time. -check picks
// the plug-in: the framework's echo plug-in, the test provider, or the Junos provider against the
// device simulator.
package main

import (
	"context"
	"flag"
	"fmt"
	"io/ioutil"
	"os"
	"os/exec"
	"strings"
	"sync"
	"time"

	"github.com/golang/protobuf/proto"
	"github.com/golang/protobuf/ptypes/empty"
	plugin "github.com/hashicorp/go-plugin"
	"google.golang.org/grpc"
)

// Records of the test service, written out by hand: field numbers as in the plug-in's schema.
type EchoRequest struct {
	BrokerId   uint32 `protobuf:"varint,1,opt,name=broker_id,proto3"`
	Text       string `protobuf:"bytes,2,opt,name=text,proto3"`
	DialWaitMs uint32 `protobuf:"varint,3,opt,name=dial_wait_ms,proto3"`
}

func (m *EchoRequest) Reset()         { *m = EchoRequest{} }
func (m *EchoRequest) String() string { return proto.CompactTextString(m) }
func (*EchoRequest) ProtoMessage()    {}

// The standard-I/O chunk of the plug-in protocol.
type StdioData struct {
	Channel int32  `protobuf:"varint,1,opt,name=channel,proto3"`
	Data    []byte `protobuf:"bytes,2,opt,name=data,proto3"`
}

func (m *StdioData) Reset()         { *m = StdioData{} }
func (m *StdioData) String() string { return proto.CompactTextString(m) }
func (*StdioData) ProtoMessage()    {}

type EchoReply struct {
	Text string `protobuf:"bytes,1,opt,name=text,proto3"`
}

func (m *EchoReply) Reset()         { *m = EchoReply{} }
func (m *EchoReply) String() string { return proto.CompactTextString(m) }
func (*EchoReply) ProtoMessage()    {}

// The host's callback service, registered by hand.
type callbackServer interface{}
type callback struct{}

var callbackDesc = grpc.ServiceDesc{
	ServiceName: "kyt.goplugin.testing.Callback",
	HandlerType: (*callbackServer)(nil),
	Methods: []grpc.MethodDesc{{
		MethodName: "Echo",
		Handler: func(srv interface{}, ctx context.Context, dec func(interface{}) error, _ grpc.UnaryServerInterceptor) (interface{}, error) {
			in := new(EchoRequest)
			if err := dec(in); err != nil {
				return nil, err
			}
			return &EchoReply{Text: "host echo: " + in.Text}, nil
		},
	}},
	Streams: []grpc.StreamDesc{},
}

// The plug-in record the framework dispenses.
type testPlugin struct{ plugin.NetRPCUnsupportedPlugin }

type testClient struct {
	broker *plugin.GRPCBroker
	conn   *grpc.ClientConn
}

func (testPlugin) GRPCServer(*plugin.GRPCBroker, *grpc.Server) error { return nil }
func (testPlugin) GRPCClient(_ context.Context, b *plugin.GRPCBroker, c *grpc.ClientConn) (interface{}, error) {
	return &testClient{broker: b, conn: c}, nil
}

func run(path string, mtls bool) error {
	handshake := plugin.HandshakeConfig{
		ProtocolVersion:  1,
		MagicCookieKey:   "BASIC_PLUGIN",
		MagicCookieValue: "CI4xPZE46DJl60WHsNlwN5wJ1sl3gl",
	}
	cmd := exec.Command(path)
	client := plugin.NewClient(&plugin.ClientConfig{
		HandshakeConfig:  handshake,
		Plugins:          plugin.PluginSet{"test": testPlugin{}},
		Cmd:              cmd,
		AllowedProtocols: []plugin.Protocol{plugin.ProtocolGRPC},
		AutoMTLS:         mtls,
		StartTimeout:     scaled(10 * time.Second),
		Stderr:           ioutil.Discard,
	})
	defer client.Kill()

	rpc, err := client.Client()
	if err != nil {
		return fmt.Errorf("connect: %v", err)
	}
	if err := rpc.Ping(); err != nil {
		return fmt.Errorf("health: %v", err)
	}
	raw, err := rpc.Dispense("test")
	if err != nil {
		return fmt.Errorf("dispense: %v", err)
	}
	tc := raw.(*testClient)

	// What the plug-in writes to its standard streams arrives over the standard-I/O stream.
	sctx, scancel := context.WithTimeout(context.Background(), scaled(10*time.Second))
	defer scancel()
	stream, err := tc.conn.NewStream(sctx, &grpc.StreamDesc{ServerStreams: true}, "/plugin.GRPCStdio/StreamStdio")
	if err != nil {
		return fmt.Errorf("stdio: %v", err)
	}
	if err := stream.SendMsg(&empty.Empty{}); err != nil {
		return fmt.Errorf("stdio: %v", err)
	}
	if err := stream.CloseSend(); err != nil {
		return fmt.Errorf("stdio: %v", err)
	}
	stdioDone := make(chan error, 1)
	go func() {
		var out, errOut string
		for !strings.Contains(out, "stdout-marker:hello\n") || !strings.Contains(errOut, "stderr-marker:hello\n") {
			var chunk StdioData
			if err := stream.RecvMsg(&chunk); err != nil {
				stdioDone <- fmt.Errorf("stdio: %v (stdout %q, stderr %q)", err, out, errOut)
				return
			}
			switch chunk.Channel {
			case 1:
				out += string(chunk.Data)
			case 2:
				errOut += string(chunk.Data)
			default:
				stdioDone <- fmt.Errorf("stdio: channel %d", chunk.Channel)
				return
			}
		}
		stdioDone <- nil
	}()

	id := tc.broker.NextId()
	go tc.broker.AcceptAndServe(id, func(opts []grpc.ServerOption) *grpc.Server {
		s := grpc.NewServer(opts...)
		s.RegisterService(&callbackDesc, callback{})
		return s
	})
	ctx, cancel := context.WithTimeout(context.Background(), scaled(10*time.Second))
	defer cancel()
	var reply EchoReply
	err = tc.conn.Invoke(ctx, "/kyt.goplugin.testing.Test/Roundtrip",
		&EchoRequest{BrokerId: id, Text: "hello"}, &reply)
	if err != nil {
		return fmt.Errorf("roundtrip: %v", err)
	}
	if want := "plugin got: host echo: hello"; reply.Text != want {
		return fmt.Errorf("roundtrip: got %q, want %q", reply.Text, want)
	}

	if err := <-stdioDone; err != nil {
		return err
	}
	scancel()

	// A callback id nobody serves fails with the broker's error.
	err = tc.conn.Invoke(ctx, "/kyt.goplugin.testing.Test/Roundtrip",
		&EchoRequest{BrokerId: id + 1000, Text: "nobody", DialWaitMs: 200}, &reply)
	if err == nil || !strings.Contains(err.Error(), "timeout waiting for connection info") {
		return fmt.Errorf("unserved callback: got %v", err)
	}

	start := time.Now()
	client.Kill()
	took := time.Since(start)
	if cmd.ProcessState == nil {
		return fmt.Errorf("shutdown: plug-in did not exit")
	}
	if code := cmd.ProcessState.ExitCode(); code != 0 {
		return fmt.Errorf("shutdown: exit status %d (%v)", code, cmd.ProcessState)
	}
	if took > 2*time.Second {
		return fmt.Errorf("shutdown took %v", took)
	}
	return nil
}

// slowdown is how many times slower than a plain build the programs under test run (sanitizer
// builds); it scales the limits this host puts on starting and stopping them and on its calls, not
// the framework's own fixed two seconds for a plug-in to exit.
var slowdown = 1

func scaled(d time.Duration) time.Duration { return d * time.Duration(slowdown) }

var (
	atLimitMu sync.Mutex
	atLimit   []func()
)

// onLimit adds clean-up that a run stopped by its time limit still does.
func onLimit(f func()) {
	atLimitMu.Lock()
	defer atLimitMu.Unlock()
	atLimit = append(atLimit, f)
}

func runAtLimit() {
	atLimitMu.Lock()
	defer atLimitMu.Unlock()
	for _, f := range atLimit {
		f()
	}
}

func main() {
	check := flag.String("check", "echo", "what to drive: echo (the test plug-in), testprovider or junos")
	path := flag.String("plugin", "", "plug-in binary")
	mtls := flag.Bool("mtls", false, "use automatic mutual TLS")
	sim := flag.String("devsim", "", "device simulator binary (junos)")
	data := flag.String("data", "", "device simulator data folder (junos)")
	limit := flag.Duration("limit", 100*time.Second, "time limit for the whole run (scaled by -slowdown)")
	flag.IntVar(&slowdown, "slowdown", 1, "how many times slower than a plain build the programs run")
	flag.Parse()
	if slowdown < 1 {
		slowdown = 1
	}
	*limit = scaled(*limit)

	// Every call has its own limit; this one ends a run that still hangs, plug-ins included.
	time.AfterFunc(*limit, func() {
		fmt.Fprintf(os.Stderr, "FAIL (%s, mtls=%v): no result within %v\n", *check, *mtls, *limit)
		plugin.CleanupClients()
		runAtLimit()
		os.Exit(1)
	})
	var err error
	switch *check {
	case "echo":
		err = run(*path, *mtls)
	case "testprovider":
		err = runTestProvider(*path, *mtls)
	case "junos":
		err = runJunos(*path, *sim, *data, *mtls)
	default:
		err = fmt.Errorf("unknown -check %q", *check)
	}
	if err != nil {
		fmt.Fprintf(os.Stderr, "FAIL (%s, mtls=%v): %v\n", *check, *mtls, err)
		os.Exit(1)
	}
	fmt.Printf("PASS (%s, mtls=%v)\n", *check, *mtls)
}
