// A minimal provider plug-in on the standard Go plug-in framework, the anchor of the benchmarks:
// it starts as fast as such a plug-in starts, and answers GetData from a map of encoded replies,
// as a provider answers fields it has cached. Connect gives out ids; nothing reaches a device.
package main

import (
	"context"
	"sync"
	"sync/atomic"

	plugin "github.com/hashicorp/go-plugin"
	"google.golang.org/grpc"
	"google.golang.org/grpc/encoding"
	"google.golang.org/protobuf/encoding/protowire"
)

var handshake = plugin.HandshakeConfig{
	ProtocolVersion:  1,
	MagicCookieKey:   "BASIC_PLUGIN",
	MagicCookieValue: "CI4xPZE46DJl60WHsNlwN5wJ1sl3gl",
}

// codec passes the provider service's bytes through and leaves the framework's own services to
// the standard protobuf codec.
type codec struct{ std encoding.Codec }

func (c codec) Marshal(v interface{}) ([]byte, error) {
	if b, ok := v.([]byte); ok {
		return b, nil
	}
	return c.std.Marshal(v)
}

func (c codec) Unmarshal(data []byte, v interface{}) error {
	if p, ok := v.(*[]byte); ok {
		*p = append([]byte(nil), data...)
		return nil
	}
	return c.std.Unmarshal(data, v)
}

func (codec) Name() string   { return "proto" }
func (codec) String() string { return "proto" }

type provider struct {
	lastID uint32
	mu     sync.RWMutex
	cache  map[string][]byte
}

// dataKey reads connection (1), resource (3), id (4) and field (5) of a DataReq.
func dataKey(b []byte) string {
	var conn uint64
	var parts [3][]byte
	for len(b) > 0 {
		num, typ, n := protowire.ConsumeTag(b)
		if n < 0 {
			return ""
		}
		b = b[n:]
		switch {
		case typ == protowire.VarintType && num == 1:
			conn, n = protowire.ConsumeVarint(b)
		case typ == protowire.BytesType && num >= 3 && num <= 5:
			parts[num-3], n = protowire.ConsumeBytes(b)
		default:
			n = protowire.ConsumeFieldValue(num, typ, b)
		}
		if n < 0 {
			return ""
		}
		b = b[n:]
	}
	return string(protowire.AppendVarint(nil, conn)) + "\x00" + string(parts[0]) + "\x00" +
		string(parts[1]) + "\x00" + string(parts[2])
}

func (p *provider) getData(in []byte) ([]byte, error) {
	key := dataKey(in)
	p.mu.RLock()
	out, ok := p.cache[key]
	p.mu.RUnlock()
	if ok {
		return out, nil
	}
	// DataRes{data: Primitive{type: string, value: the key}}
	prim := protowire.AppendTag(nil, 1, protowire.BytesType)
	prim = protowire.AppendString(prim, "\x07")
	prim = protowire.AppendTag(prim, 2, protowire.BytesType)
	prim = protowire.AppendString(prim, key)
	out = protowire.AppendTag(nil, 1, protowire.BytesType)
	out = protowire.AppendBytes(out, prim)
	p.mu.Lock()
	p.cache[key] = out
	p.mu.Unlock()
	return out, nil
}

func (p *provider) connect([]byte) ([]byte, error) {
	id := atomic.AddUint32(&p.lastID, 1)
	out := protowire.AppendTag(nil, 1, protowire.VarintType)
	out = protowire.AppendVarint(out, uint64(id))
	out = protowire.AppendTag(out, 2, protowire.BytesType)
	return protowire.AppendString(out, "junos"), nil
}

func empty([]byte) ([]byte, error) { return []byte{}, nil }

func unary(name string, f func(p *provider, in []byte) ([]byte, error)) grpc.MethodDesc {
	return grpc.MethodDesc{
		MethodName: name,
		Handler: func(srv interface{}, _ context.Context, dec func(interface{}) error, _ grpc.UnaryServerInterceptor) (interface{}, error) {
			var in []byte
			if err := dec(&in); err != nil {
				return nil, err
			}
			return f(srv.(*provider), in)
		},
	}
}

type providerServer interface{}

var providerDesc = grpc.ServiceDesc{
	ServiceName: "tarvoln.providers.v1.ProviderPlugin",
	HandlerType: (*providerServer)(nil),
	Methods: []grpc.MethodDesc{
		unary("Connect", (*provider).connect),
		unary("GetData", (*provider).getData),
		unary("Disconnect", func(_ *provider, in []byte) ([]byte, error) { return empty(in) }),
		unary("Heartbeat", func(_ *provider, in []byte) ([]byte, error) { return empty(in) }),
		unary("Shutdown", func(_ *provider, in []byte) ([]byte, error) { return empty(in) }),
	},
	Streams: []grpc.StreamDesc{},
}

type providerPlugin struct{ plugin.NetRPCUnsupportedPlugin }

func (providerPlugin) GRPCServer(_ *plugin.GRPCBroker, s *grpc.Server) error {
	s.RegisterService(&providerDesc, &provider{cache: map[string][]byte{}})
	return nil
}

func (providerPlugin) GRPCClient(context.Context, *plugin.GRPCBroker, *grpc.ClientConn) (interface{}, error) {
	return nil, nil
}

func main() {
	plugin.Serve(&plugin.ServeConfig{
		HandshakeConfig: handshake,
		Plugins:         plugin.PluginSet{"provider": providerPlugin{}},
		GRPCServer: func(opts []grpc.ServerOption) *grpc.Server {
			return grpc.NewServer(append(opts, grpc.CustomCodec(codec{encoding.GetCodec("proto")}))...)
		},
	})
}
