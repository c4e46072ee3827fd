// The few provider-protocol records the host needs, encoded and decoded by hand, and a gRPC codec
// that passes the encoded bytes through unchanged.
package main

import (
	"fmt"
	"sort"

	"google.golang.org/protobuf/encoding/protowire"
)

// rawCodec sends and receives []byte as they are. Its name keeps the usual content type, so the
// peer sees an ordinary protobuf call.
type rawCodec struct{}

func (rawCodec) Marshal(v interface{}) ([]byte, error) {
	switch b := v.(type) {
	case []byte:
		return b, nil
	case msg:
		return b, nil
	case *[]byte:
		return *b, nil
	}
	return nil, fmt.Errorf("raw codec: cannot marshal %T", v)
}

func (rawCodec) Unmarshal(data []byte, v interface{}) error {
	p, ok := v.(*[]byte)
	if !ok {
		return fmt.Errorf("raw codec: cannot unmarshal into %T", v)
	}
	*p = append([]byte(nil), data...)
	return nil
}

func (rawCodec) Name() string   { return "proto" }
func (rawCodec) String() string { return "proto" }

// msg builds one encoded record; fields are appended in the order written.
type msg []byte

func (m msg) str(num protowire.Number, s string) msg {
	if s == "" {
		return m
	}
	m = protowire.AppendTag(m, num, protowire.BytesType)
	return protowire.AppendString(m, s)
}

func (m msg) bytes(num protowire.Number, b []byte) msg {
	if len(b) == 0 {
		return m
	}
	m = protowire.AppendTag(m, num, protowire.BytesType)
	return protowire.AppendBytes(m, b)
}

// sub writes a nested record, also when it is empty: presence matters for records.
func (m msg) sub(num protowire.Number, b msg) msg {
	m = protowire.AppendTag(m, num, protowire.BytesType)
	return protowire.AppendBytes(m, b)
}

func (m msg) varint(num protowire.Number, v uint64) msg {
	if v == 0 {
		return m
	}
	m = protowire.AppendTag(m, num, protowire.VarintType)
	return protowire.AppendVarint(m, v)
}

// entry writes one map entry whose value is a record.
func (m msg) entry(num protowire.Number, key string, value msg) msg {
	return m.sub(num, msg(nil).str(1, key).sub(2, value))
}

// entryStr writes one map entry whose value is a text; an empty value is still an entry.
func (m msg) entryStr(num protowire.Number, key, value string) msg {
	return m.sub(num, msg(nil).str(1, key).str(2, value))
}

// field is one decoded field: varints in v, length-delimited payloads in b.
type field struct {
	num protowire.Number
	typ protowire.Type
	v   uint64
	b   []byte
}

func parse(b []byte) ([]field, error) {
	var out []field
	for len(b) > 0 {
		num, typ, n := protowire.ConsumeTag(b)
		if n < 0 {
			return nil, protowire.ParseError(n)
		}
		b = b[n:]
		f := field{num: num, typ: typ}
		switch typ {
		case protowire.VarintType:
			f.v, n = protowire.ConsumeVarint(b)
		case protowire.BytesType:
			f.b, n = protowire.ConsumeBytes(b)
		default:
			n = protowire.ConsumeFieldValue(num, typ, b)
		}
		if n < 0 {
			return nil, protowire.ParseError(n)
		}
		b = b[n:]
		out = append(out, f)
	}
	return out, nil
}

// record is a decoded record with lookups by field number; the last occurrence wins.
type record []field

func decode(b []byte) (record, error) {
	f, err := parse(b)
	return record(f), err
}

func (r record) bytes(num protowire.Number) []byte {
	var out []byte
	for _, f := range r {
		if f.num == num && f.typ == protowire.BytesType {
			out = f.b
		}
	}
	return out
}

func (r record) str(num protowire.Number) string { return string(r.bytes(num)) }

func (r record) varint(num protowire.Number) uint64 {
	var out uint64
	for _, f := range r {
		if f.num == num && f.typ == protowire.VarintType {
			out = f.v
		}
	}
	return out
}

func (r record) has(num protowire.Number) bool {
	for _, f := range r {
		if f.num == num {
			return true
		}
	}
	return false
}

func (r record) all(num protowire.Number) [][]byte {
	var out [][]byte
	for _, f := range r {
		if f.num == num && f.typ == protowire.BytesType {
			out = append(out, f.b)
		}
	}
	return out
}

// A value of the query language: its type code, value bytes and nested elements.
type primitive struct {
	Type  string
	Value []byte
	Array []primitive
	Map   map[string]primitive
}

// Type codes: the first byte is the kind.
const (
	kindInt      = 5
	kindString   = 7
	kindArray    = 25
	kindResource = 27
)

func stringPrimitive(s string) msg {
	return msg(nil).str(1, string([]byte{kindString})).bytes(2, []byte(s))
}

func decodePrimitive(b []byte) (primitive, error) {
	r, err := decode(b)
	if err != nil {
		return primitive{}, err
	}
	p := primitive{Type: r.str(1), Value: r.bytes(2)}
	for _, el := range r.all(3) {
		c, err := decodePrimitive(el)
		if err != nil {
			return primitive{}, err
		}
		p.Array = append(p.Array, c)
	}
	for _, e := range r.all(4) {
		er, err := decode(e)
		if err != nil {
			return primitive{}, err
		}
		c, err := decodePrimitive(er.bytes(2))
		if err != nil {
			return primitive{}, err
		}
		if p.Map == nil {
			p.Map = map[string]primitive{}
		}
		p.Map[er.str(1)] = c
	}
	return p, nil
}

// Int values are zigzag varints.
func (p primitive) int() (int64, error) {
	if p.Type != string([]byte{kindInt}) {
		return 0, fmt.Errorf("type %q is not int", p.Type)
	}
	u, n := protowire.ConsumeVarint(p.Value)
	if n < 0 || n != len(p.Value) {
		return 0, fmt.Errorf("bad int bytes %x", p.Value)
	}
	return protowire.DecodeZigZag(u), nil
}

func resourceType(name string) string { return string([]byte{kindResource}) + name }

// dataRes is the reply to GetData.
type dataRes struct {
	Data    primitive
	HasData bool
	Error   string
}

func decodeDataRes(b []byte) (dataRes, error) {
	r, err := decode(b)
	if err != nil {
		return dataRes{}, err
	}
	out := dataRes{Error: r.str(2), HasData: r.has(1)}
	if out.HasData {
		if out.Data, err = decodePrimitive(r.bytes(1)); err != nil {
			return dataRes{}, err
		}
	}
	return out, nil
}

// dataReq is the request of GetData, on both services.
type dataReq struct {
	Connection uint32
	Resource   string
	ResourceID string
	Field      string
	Args       map[string]string // text arguments
}

func (q dataReq) encode() msg {
	m := msg(nil).varint(1, uint64(q.Connection)).str(3, q.Resource).str(4, q.ResourceID).str(5, q.Field)
	for _, k := range sortedKeys(q.Args) {
		m = m.entry(6, k, stringPrimitive(q.Args[k]))
	}
	return m
}

func decodeDataReq(b []byte) (dataReq, error) {
	r, err := decode(b)
	if err != nil {
		return dataReq{}, err
	}
	return dataReq{Connection: uint32(r.varint(1)), Resource: r.str(3), ResourceID: r.str(4), Field: r.str(5)}, nil
}

// resourceData is a resource with text fields, as stored or recorded.
func resourceData(name, id string, fields map[string]string) msg {
	m := msg(nil).str(3, name).str(4, id)
	for _, k := range sortedKeys(fields) {
		m = m.entry(5, k, msg(nil).sub(1, stringPrimitive(fields[k])))
	}
	return m
}

// withConnectionOptions adds options to the asset's first connection. Appended map entries merge
// into the record, so the rest of the asset goes back byte for byte.
func withConnectionOptions(asset []byte, options map[string]string) ([]byte, error) {
	fields, err := parse(asset)
	if err != nil {
		return nil, err
	}
	var out msg
	done := false
	for _, f := range fields {
		if f.num == 17 && f.typ == protowire.BytesType && !done {
			conf := msg(append([]byte(nil), f.b...))
			for _, k := range sortedKeys(options) {
				conf = conf.entryStr(23, k, options[k])
			}
			out = out.sub(17, conf)
			done = true
			continue
		}
		out = protowire.AppendTag(out, f.num, f.typ)
		switch f.typ {
		case protowire.VarintType:
			out = protowire.AppendVarint(out, f.v)
		case protowire.BytesType:
			out = protowire.AppendBytes(out, f.b)
		default:
			return nil, fmt.Errorf("asset: unexpected wire type %d in field %d", f.typ, f.num)
		}
	}
	if !done {
		return nil, fmt.Errorf("asset has no connection")
	}
	return out, nil
}

func sortedKeys(m map[string]string) []string {
	keys := make([]string, 0, len(m))
	for k := range m {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	return keys
}
