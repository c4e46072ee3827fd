// fuzz_seeds: writes the seed inputs of every fuzz target, made from the simulator's device replies
// and from records as host and provider exchange them.
//
//   fuzz_seeds OUT_DIR DEVSIM_DATA_DIR     writes OUT_DIR/<target>/<seed>
//
// The collectors' seeds take the scenarios beside the data folder (DEVSIM_DATA_DIR/../scenarios)
// too.
//
// Each target reads its first byte(s) as a selector; the seeds put the selector in front of the
// bytes they carry, as the targets expect.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "inventory/inventory.kyt.h"
#include "junos/collectors/collectors.h"
#include "llx/table/rows.h"
#include "llx/testing/code_builder.h"
#include "plugin/plugin.kyt.h"
#include "rpc/testing/test_keys.h"
#include "types/convert.h"
#include "types/json.h"
#include "types/range.h"
#include "types/score.h"
#include "utils/strings.h"
#include "vault/vault.kyt.h"

namespace {

namespace fs = std::filesystem;
namespace pb = ::tarvoln::providers::v1;
namespace llx = ::kyt::llx;
using namespace kyt::types;

fs::path out_dir;

void put(const std::string& target, const std::string& name, std::string_view bytes) {
  fs::create_directories(out_dir / target);
  std::ofstream f(out_dir / target / name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + (out_dir / target / name).string());
}

// The same seed for another target that reads it alike.
void copySeed(const std::string& from, const std::string& to, const std::string& name) {
  fs::create_directories(out_dir / to);
  fs::copy_file(out_dir / from / name, out_dir / to / name, fs::copy_options::overwrite_existing);
}

std::string selected(int selector, std::string_view bytes) {
  return std::string(1, static_cast<char>(selector)) + std::string(bytes);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class T>
std::string wire(const T& record) {
  auto bytes = record.MarshalVT();
  if (!bytes) throw std::runtime_error(bytes.error().Message());
  return *bytes;
}

// ---- values: one sample of every kind the provider sends or receives ----------------------------

std::vector<std::pair<std::string, RawDataPtr>> sampleValues() {
  auto time = std::make_shared<const kyt::timex::Time>(
      kyt::timex::Time::Unix(1733210000, 500, kyt::timex::Zone::UTC()));
  RawIP ip{std::string("\xc0\x00\x02\x01", 4), 4, true, 24};
  HostValue dict(StringMap{{"name", HostValue("ge-0/0/0")},
                           {"speed", HostValue(int64_t{1000})},
                           {"up", HostValue(true)},
                           {"load", HostValue(0.25)},
                           {"tags", HostValue(List{HostValue("core"), HostValue()})},
                           {"nested", HostValue(StringMap{{"a", HostValue(List{})}})}});
  ResourcePtr iface = std::make_shared<MockResource>("junos.interface", "junos.interface/lo0");
  return {
      {"bool", BoolData(true)},
      {"int", IntData(-1514)},
      {"float", FloatData(2.5)},
      {"string", StringData("edge-fw-01")},
      {"regex", RegexData("^ge-")},
      {"version", VersionData("21.4R3-S5.4")},
      {"time", TimeDataPtr(time)},
      {"dict", DictData(dict)},
      {"score", ScoreData(*cvssv3vector("CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H"))},
      {"ip", IPData(ip)},
      {"range", RangeData(Range().AddLine(5).AddColumnRange(3, 1, 10).Bytes())},
      {"list", ArrayData(List{HostValue("a"), HostValue("b")}, String)},
      {"map", MapData(StringMap{{"mtu", HostValue(int64_t{1514})}}, Int)},
      {"resource", ResourceData(iface, "junos.interface")},
      {"resources", ArrayData(List{HostValue(iface)}, Resource("junos.interface"))},
      {"null", SharedNull()},
      {"error", ErrorData(String, kyt::Error::New("netconf rpc [error] 'syntax error'"))},
  };
}

std::string primitiveBytes(const RawData& d) {
  llx::Result r = ResultOf(d);
  return r.Data ? wire(*r.Data) : std::string();
}

// ---- llx records (llx_fuzz: the selector is the message's index in the schema) ----------------

std::unique_ptr<llx::CodeV2> sampleCode() {
  auto code = std::make_unique<llx::CodeV2>();
  code->Id = "zA1qC3ArV9I=";
  auto block = std::make_unique<llx::Block>();
  auto root = std::make_unique<llx::Chunk>();
  root->Call = llx::Chunk_Call::FUNCTION;
  root->Id = "junos";
  auto field = std::make_unique<llx::Chunk>();
  field->Call = llx::Chunk_Call::FUNCTION;
  field->Id = "interfaces";
  field->Function = std::make_unique<llx::Function>();
  field->Function->Type = Array(Resource("junos.interface")).Code();
  field->Function->Binding = (uint64_t{1} << 32) | 1;
  auto cmp = std::make_unique<llx::Chunk>();
  cmp->Call = llx::Chunk_Call::FUNCTION;
  cmp->Id = "==";
  cmp->Function = std::make_unique<llx::Function>();
  cmp->Function->Type = Bool.Code();
  cmp->Function->Binding = (uint64_t{1} << 32) | 2;
  cmp->Function->Args.push_back(IntPrimitive(7));
  auto literal = std::make_unique<llx::Chunk>();
  literal->Primitive = StringPrimitive("ge-0/0/0");
  block->Chunks.push_back(std::move(root));
  block->Chunks.push_back(std::move(field));
  block->Chunks.push_back(std::move(cmp));
  block->Chunks.push_back(std::move(literal));
  block->Entrypoints = {(uint64_t{1} << 32) | 3};
  block->Datapoints = {(uint64_t{1} << 32) | 2};
  block->Parameters = 1;
  code->Blocks.push_back(std::move(block));
  code->Checksums[(uint64_t{1} << 32) | 3] = "cDfOKT1hfsc=";
  auto assertion = std::make_unique<llx::AssertionMessage>();
  assertion->Template = "$0 == $1";
  assertion->Refs = {(uint64_t{1} << 32) | 2};
  assertion->Checksums = {"cDfOKT1hfsc="};
  code->Assertions[(uint64_t{1} << 32) | 3] = std::move(assertion);
  return code;
}

void llxSeeds() {
  const std::string t = "llx_fuzz";
  for (const auto& [name, d] : sampleValues())
    put(t, "primitive-" + name, selected(0, primitiveBytes(*d)));
  auto code = sampleCode();
  put(t, "chunk", selected(2, wire(*code->Blocks[0]->Chunks[2])));
  put(t, "function", selected(1, wire(*code->Blocks[0]->Chunks[2]->Function)));
  put(t, "assertion", selected(3, wire(*code->Assertions.begin()->second)));
  put(t, "block", selected(5, wire(*code->Blocks[0])));
  put(t, "code-v2", selected(6, wire(*code)));

  llx::CodeV1 v1;
  v1.Id = "v1";
  v1.Code.push_back(code->Blocks[0]->Chunks[3]->CloneVT());
  v1.Entrypoints = {1};
  v1.Datapoints = {1};
  v1.Checksums[1] = "abc=";
  v1.Functions.push_back(v1.CloneVT());
  put(t, "code-v1", selected(4, wire(v1)));

  llx::Labels labels;
  labels.Labels_["cDfOKT1hfsc="] = "junos.interfaces";
  put(t, "labels", selected(7, wire(labels)));
  llx::Documentation doc;
  doc.Field = "interfaces";
  doc.Title = "Interfaces";
  doc.Provider = "junos";
  put(t, "documentation", selected(8, wire(doc)));
  llx::CodeBundle bundle;
  bundle.CodeV2 = code->CloneVT();
  bundle.Labels = labels.CloneVT();
  bundle.Source = "junos.interfaces.where(name == \"ge-0/0/0\")";
  bundle.Props["name"] = "ge-0/0/0";
  bundle.Version = "11.0.0";
  bundle.AutoExpand["x"] = 3;
  bundle.Vars[(uint64_t{1} << 32) | 2] = "iface";
  put(t, "code-bundle", selected(9, wire(bundle)));

  llx::ResourceRecording rec;
  rec.Resource = "junos.interface";
  rec.Id = "junos.interface/lo0";
  for (const auto& [name, d] : sampleValues()) {
    rec.Fields[name] = std::make_unique<llx::Result>(ResultOf(*d));
  }
  rec.Created = 1733210000;
  put(t, "result-error", selected(10, wire(*rec.Fields["error"])));
  put(t, "result-dict", selected(10, wire(*rec.Fields["dict"])));
  put(t, "resource-recording", selected(11, wire(rec)));
  llx::Rating rating;
  rating.Id = "r";
  rating.Score = 80;
  rating.Date = "2024-12-03";
  put(t, "rating", selected(12, wire(rating)));
  llx::AssessmentItem item;
  item.Checksum = "cDfOKT1hfsc=";
  item.Expected = IntPrimitive(7);
  item.Actual = IntPrimitive(8);
  item.Operation = "==";
  item.Ref = 9;
  item.Data.push_back(StringPrimitive("x"));
  put(t, "assessment-item", selected(13, wire(item)));
  llx::Assessment assessment;
  assessment.Checksum = "cDfOKT1hfsc=";
  assessment.Results.push_back(item.CloneVT());
  put(t, "assessment", selected(14, wire(assessment)));
  auto ip = RawIP{std::string(16, '\0'), 6, true, 64}.Marshal();
  put(t, "ip", selected(15, *ip));
}

// ---- value readers (values_fuzz: 0 primitive, 1 range bytes, 2 texts) -------------------------

void valueSeeds() {
  const std::string t = "values_fuzz";
  for (const auto& [name, d] : sampleValues()) {
    put(t, "primitive-" + name, selected(0, primitiveBytes(*d)));
    if (auto env = MarshalJSON(*d)) put(t, "envelope-" + name, selected(2, *env));
  }
  Range r = Range().AddLine(5).AddLineRange(1, 200).AddColumnRange(3, 1, 10);
  put(t, "range", selected(1, r.AddLineColumnRange(1, 2, 3, 4).Bytes()));
  put(t, "time-rfc3339", selected(2, std::string("rfc3339\0", 8) + "2024-12-03T07:13:20+01:00"));
  put(t, "time-junos", selected(2, std::string("\0", 1) + "2024-12-03 07:13:20 UTC"));
  put(t, "score-vector", selected(2, "CVSS:3.1/AV:N/AC:L/PR:N/UI:N/S:U/C:H/I:H/A:H"));
  put(t, "type-code", selected(2, "\"\\u0019\\u001b\"junos.interface"));
}

// ---- host records (records_fuzz: 0-5 wire forms, 6-9 JSON forms) ------------------------------

std::unique_ptr<pb::Asset> sampleAsset() {
  auto asset = std::make_unique<pb::Asset>();
  asset->Name = "edge-fw-01";
  asset->PlatformIds = {"//platformid.api.example/runtime/junos/serial/CZ4219AF0123"};
  asset->Platform = std::make_unique<pb::Platform>();
  asset->Platform->Name = "junos";
  asset->Platform->Title = "Junos";
  asset->Platform->Family = {"junos", "network"};
  asset->Platform->Version = "21.4R3-S5.4";
  asset->Labels["site"] = "lab";
  auto conn = std::make_unique<pb::Config>();
  conn->Type = "junos";
  conn->Host = "192.0.2.1";
  conn->Port = 830;
  conn->Id = 3;
  auto cred = std::make_unique<pb::Credential>();
  cred->Type = pb::CredentialType::password;
  cred->User = "netconf";
  cred->Secret = "Juniper-lab-1";
  conn->Credentials.push_back(std::move(cred));
  conn->Options["known-hosts-file"] = "/home/ops/.ssh/known_hosts";
  conn->Options["hello-timeout"] = "30s";
  asset->Connections.push_back(std::move(conn));
  return asset;
}

void recordSeeds() {
  const std::string t = "records_fuzz";
  pb::ConnectReq connect;
  connect.Asset = sampleAsset();
  connect.CallbackServer = 7;
  put(t, "connect-req", selected(0, wire(connect)));

  pb::DataReq data;
  data.Connection = 1;
  data.Resource = "junos.interface";
  data.ResourceId = "junos.interface/ge-0/0/0";
  data.Field = "mtu";
  data.Args["name"] = StringPrimitive("ge-0/0/0");
  put(t, "data-req", selected(1, wire(data)));

  pb::StoreReq store;
  store.Connection = 1;
  auto item = std::make_unique<pb::ResourceData>();
  item->Name = "junos.interface";
  item->Id = "junos.interface/lo0";
  for (const auto& [name, d] : sampleValues()) {
    item->Fields[name] = std::make_unique<llx::Result>(ResultOf(*d));
  }
  store.Resources.push_back(std::move(item));
  put(t, "store-req", selected(2, wire(store)));

  pb::ParseCLIReq cli;
  cli.Connector = "junos";
  cli.Args = {"192.0.2.1"};
  cli.Flags["hostname"] = StringPrimitive("192.0.2.1");
  cli.Flags["port"] = IntPrimitive(830);
  put(t, "parse-cli-req", selected(3, wire(cli)));

  pb::Inventory inventory;
  inventory.Metadata = std::make_unique<pb::ObjectMeta>();
  inventory.Metadata->Name = "lab";
  inventory.Spec = std::make_unique<pb::InventorySpec>();
  inventory.Spec->Assets.push_back(sampleAsset());
  inventory.Spec->Credentials["lab"] = sampleAsset()->Connections[0]->Credentials[0]->CloneVT();
  put(t, "inventory", selected(4, wire(inventory)));
  const pb::Credential& cred = *connect.Asset->Connections[0]->Credentials[0];
  put(t, "credential", selected(5, wire(cred)));
  // The differential target reads the wire forms with the same selectors.
  for (const char* name :
       {"connect-req", "data-req", "store-req", "parse-cli-req", "inventory", "credential"}) {
    copySeed(t, "records_differential_fuzz", name);
  }

  auto json = [](auto& record) {
    auto text = record.MarshalJSON();
    if (!text) throw std::runtime_error(text.error().Message());
    return *text;
  };
  put(t, "asset-json", selected(6, json(*connect.Asset)));
  put(t, "inventory-json", selected(7, json(inventory)));
  put(t, "credential-json", selected(8, json(cred)));
  put(t, "config-json", selected(9, json(*connect.Asset->Connections[0])));
}

// ---- device replies ---------------------------------------------------------------------------

struct Reply {
  std::string request;
  std::string name;  // of the reply file: "get-interface-information", "config-vlans"
  std::string body;  // inside <rpc-reply>, as the device sends it
};

std::vector<Reply> replies(const fs::path& data) {
  std::vector<Reply> out;
  std::istringstream index(readFile(data / "requests.txt"));
  for (std::string line; std::getline(index, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    fs::path file = line.substr(tab + 1);
    std::string name = file.parent_path().empty()
                           ? file.stem().string()
                           : file.parent_path().string() + "-" + file.stem().string();
    out.push_back({line.substr(0, tab), name, readFile(data / file)});
  }
  return out;
}

std::string replyMessage(const std::string& body) {
  return "<rpc-reply xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\" "
         "xmlns:junos=\"http://xml.juniper.net/junos/21.4R3/junos\" message-id=\"1\">\n" +
         body + "</rpc-reply>\n";
}

std::string chunked(const std::string& message, size_t size) {
  std::string out;
  for (size_t i = 0; i < message.size(); i += size) {
    std::string piece = message.substr(i, size);
    out += "\n#" + std::to_string(piece.size()) + "\n" + piece;
  }
  return out + "\n##\n";
}

// netconf_fuzz: framing bit, piece size, then the device's byte stream.
void netconfSeeds(const std::vector<Reply>& all) {
  const std::string t = "netconf_fuzz";
  const std::string hello =
      "<hello xmlns=\"urn:ietf:params:xml:ns:netconf:base:1.0\">\n  <capabilities>"
      "<capability>urn:ietf:params:netconf:base:1.0</capability>"
      "<capability>urn:ietf:params:netconf:base:1.1</capability>"
      "<capability>http://xml.juniper.net/netconf/junos/1.0</capability></capabilities>\n"
      "  <session-id>4711</session-id>\n</hello>\n]]>]]>";
  for (const auto& r : all) {
    if (r.body.size() > 3000) continue;  // small seeds; the fuzzer grows them
    std::string message = replyMessage(r.body);
    put(t, "eom-" + r.name, std::string("\x00\x3f", 2) + hello + "\n" + message + "]]>]]>");
    put(t, "chunked-" + r.name, std::string("\x01\x1f", 2) + chunked(message, 700));
  }
  put(t, "rpc-error",
      std::string("\x00\x07", 2) +
          replyMessage("<rpc-error><error-type>protocol</error-type><error-severity>error"
                       "</error-severity><error-message>syntax error</error-message></rpc-error>") +
          "]]>]]>");
}

// xml_decoder_fuzz: whole documents.
void xmlSeeds(const std::vector<Reply>& all) {
  const std::string t = "xml_decoder_fuzz";
  for (const auto& r : all) {
    if (r.body.size() <= 3000) put(t, r.name, replyMessage(r.body));
  }
  put(t, "schema",
      "<?xml version=\"1.0\"?><doc><list><node><name>a</name><tag>x</tag><tag>y</tag><flag/>"
      "<node><name>b</name></node></node></list><text>t &amp; &#x41;</text></doc>");
}

// collectors_fuzz: the collector's index, then the body of the reply to the request it sends.
class RecordingDevice final : public kyt::junos::Device,
                              public kyt::junos::collectors::ResourceCreator {
 public:
  kyt::Result<std::string> ExecRPC(std::string_view request) override {
    sent.emplace_back(request);
    return kyt::Fail("recording only");
  }
  kyt::Result<std::string> GetConfig(std::string_view filter) override {
    sent.push_back("<get-config><source><running/></source><filter type=\"subtree\">" +
                   std::string(filter) + "</filter></get-config>");
    return kyt::Fail("recording only");
  }
  const kyt::junos::SystemInformation* SystemInfo() const override { return nullptr; }
  kyt::Result<ResourcePtr> CreateResource(std::string_view, kyt::types::Args) override {
    return kyt::Fail("recording only");
  }
  std::string IdOf(std::string_view, const kyt::types::Args&) const override { return ""; }
  std::vector<std::string> sent;
};

// The simulator's scenarios beside the sample data (`data`/../scenarios), by folder name.
std::vector<std::pair<std::string, std::vector<Reply>>> scenarioReplies(const fs::path& data) {
  std::vector<std::pair<std::string, std::vector<Reply>>> out;
  fs::path dir = data / ".." / "scenarios";
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (fs::exists(e.path() / "requests.txt")) {
      out.emplace_back(e.path().filename().string(), replies(e.path()));
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Each collector's reply in the sample data, and the scenarios' replies that differ from it
// (named by the collector and the scenario): the shapes of other devices.
void collectorSeeds(const std::vector<Reply>& all,
                    const std::vector<std::pair<std::string, std::vector<Reply>>>& scenarios) {
  using namespace kyt::junos::collectors;
  const std::string t = "collectors_fuzz";
  std::map<std::string, std::string> body;
  for (const auto& r : all) body[r.request] = r.body;
  // The collectors after the root fields, in the target's order.
  const std::vector<std::pair<std::string, std::function<void(const Context&)>>> others = {
      {"items", [](const Context& c) { (void)items(c); }},
      {"terms", [](const Context& c) { (void)terms(c, "edge-in", "inet"); }},
      {"init-system", [](const Context& c) { (void)initJunosSystem(c, {}); }},
      {"init-chassis", [](const Context& c) { (void)initJunosChassis(c, {}); }},
      {"init-dns", [](const Context& c) { (void)initJunosDns(c, {}); }},
      {"init-ssh", [](const Context& c) { (void)initJunosSshConfig(c, {}); }},
  };
  const auto& roots = RootFieldCollectors();
  for (size_t i = 0; i < roots.size() + others.size(); ++i) {
    RecordingDevice device;
    Context ctx{device, device};
    std::string name;
    if (i < roots.size()) {
      name = std::string(roots[i].field);
      if (roots[i].list) {
        (void)roots[i].list(ctx);
      } else {
        (void)roots[i].one(ctx);
      }
    } else {
      name = others[i - roots.size()].first;
      others[i - roots.size()].second(ctx);
    }
    if (device.sent.empty() || !body.contains(device.sent[0])) continue;
    const std::string& sample = body[device.sent[0]];
    put(t, name, selected(static_cast<int>(i), sample));
    for (const auto& [scenario, replies] : scenarios) {
      for (const auto& r : replies) {
        if (r.request == device.sent[0] && r.body != sample) {
          put(t, name + "-" + scenario, selected(static_cast<int>(i), r.body));
        }
      }
    }
  }
}

void keySeeds() {
  const std::string t = "service_key_fuzz";
  // Throwaway keys made for the seeds; they sign nothing else.
  put(t, "pkcs8-p384", kyt::testing::PKCS8PEM(kyt::testing::GenerateKey("EC", "P-384")));
  put(t, "pkcs8-p256",
      "service account key\n" + kyt::testing::PKCS8PEM(kyt::testing::GenerateKey("EC", "P-256")));
  put(t, "sec1-p384", kyt::testing::TraditionalPEM(kyt::testing::GenerateKey("EC", "P-384")));
}

// Code made by the test code builder, so chunks carry real checksums and the runs go deep.
void executorSeeds() {
  using namespace kyt::llx::testing;
  const std::string t = "executor_fuzz";
  auto save = [&](const std::string& name, const CodeBuilder& b) {
    put(t, name, wire(*b.Build()));
  };
  {
    CodeBuilder b;
    uint64_t x = b.Value(lit::Int(5));
    b.Entrypoint(b.Global("typeof", {lit::Ref(x)}));
    save("typeof", b);
  }
  {
    CodeBuilder b;
    uint64_t r = b.Global("r");
    b.Entrypoint(b.Call(r, "f"));
    b.Datapoint(r);
    save("field", b);
  }
  {
    CodeBuilder b;
    uint64_t blk = b.Block(1, [](CodeBuilder& fb, const Params& p) { fb.Entrypoint(p[0]); });
    uint64_t r = b.Global("r");
    b.Entrypoint(b.Call(r, "where", {lit::List(Int, {lit::Int(0), lit::Int(1)}), lit::Fn(blk)}));
    b.Entrypoint(b.Call(r, "map", {lit::List(Int, {lit::Int(2)}), lit::Fn(blk)}));
    save("where-map", b);
  }
  {
    CodeBuilder b;
    uint64_t blk = b.SingleValueBlock(
        0, [](CodeBuilder& fb, const Params&) { fb.Entrypoint(fb.Value(lit::Str("x"))); });
    b.Entrypoint(b.Global(
        "if", {lit::Bool(true), lit::Fn(blk), lit::BlockArgs(), lit::Fn(blk), lit::BlockArgs()}));
    b.Entrypoint(
        b.Global("switch", {lit::Int(1), lit::Bool(true), lit::Fn(blk), lit::BlockArgs()}));
    save("if-switch", b);
  }
  {
    CodeBuilder b;
    uint64_t n = b.Value(lit::Null());
    uint64_t parse = b.Global("parse");
    b.Entrypoint(b.Call(n, Key("==", Int), {lit::Int(1)}));
    b.Entrypoint(b.Call(parse, kyt::llx::ParseKey(".duration"), {lit::Str("5m")}));
    save("operators", b);
  }
}

// ---- text parsers -------------------------------------------------------------------------------

// known_hosts_fuzz: the host name's index, the key's length, the key in wire form, then the file.
void knownHostsSeeds() {
  const std::string t = "known_hosts_fuzz";
  auto blob = [](char fill) {
    return std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, fill);
  };
  const std::string key = blob('k'), other = blob('o');
  const std::string line_key = "ssh-ed25519 " + kyt::EncodeBase64(key);
  const std::string line_other = "ssh-ed25519 " + kyt::EncodeBase64(other);
  const std::string salt = "0123456789abcdefghij";
  const std::string name = "edge-fw-01.example.net";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
       reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len);
  const std::string hashed = "|1|" + kyt::EncodeBase64(salt) + "|" +
                             kyt::EncodeBase64(std::string(reinterpret_cast<char*>(mac), len));
  auto seed = [&](int host, const std::string& k, const std::string& file) {
    return std::string(1, static_cast<char>(host)) + std::string(1, static_cast<char>(k.size())) +
           k + file;
  };
  put(t, "plain", seed(0, key, "# lab\n" + name + ",192.0.2.1 " + line_key + "\n"));
  put(t, "hashed", seed(0, key, hashed + " " + line_key + "\n"));
  put(t, "changed", seed(0, key, name + " " + line_other + "\n"));
  put(t, "port-wildcard", seed(1, key, "[192.0.2.*]:830,!192.0.2.9 " + line_key + "\r\n"));
  put(t, "revoked", seed(2, key, "@revoked * " + line_key + "\n2001:db8::1 " + line_key + "\n"));
  put(t, "cert-authority", seed(3, key, "@cert-authority *.example.net " + line_other + "\n"));
  put(t, "other-type", seed(3, key, "[edge-fw-01]:2222 ecdsa-sha2-nistp256 AAAA\n"));
}

// private_key_fuzz: whole key files, made afresh; they sign nothing.
void privateKeySeeds() {
  const std::string t = "private_key_fuzz";
  auto openssh = [&](const std::string& name, ssh_keytypes_e type, int bits,
                     const char* passphrase) {
    ssh_key key = nullptr;
    char* text = nullptr;
    if (ssh_pki_generate(type, bits, &key) != SSH_OK ||
        ssh_pki_export_privkey_base64(key, passphrase, nullptr, nullptr, &text) != SSH_OK) {
      ssh_key_free(key);
      throw std::runtime_error("cannot make an SSH key for " + name);
    }
    put(t, name, text);
    ssh_string_free_char(text);
    ssh_key_free(key);
  };
  openssh("openssh-ed25519", SSH_KEYTYPE_ED25519, 0, nullptr);
  openssh("openssh-ed25519-passphrase", SSH_KEYTYPE_ED25519, 0, "phrase");
  openssh("openssh-ecdsa-p256", SSH_KEYTYPE_ECDSA_P256, 256, nullptr);
  put(t, "pem-ec-p256", kyt::testing::TraditionalPEM(kyt::testing::GenerateKey("EC", "P-256")));
  put(t, "pkcs8-p384", kyt::testing::PKCS8PEM(kyt::testing::GenerateKey("EC", "P-384")));
}

void urlSeeds() {
  const std::string t = "url_fuzz";
  const std::pair<const char*, const char*> urls[] = {
      {"https", "https://vault.example.net:8200/v1/secret/data/junos%2Flab?version=2#top"},
      {"userinfo", "http://ops:s3cr%40t@127.0.0.1/path"},
      {"ipv6", "https://[2001:db8::1]:443/"},
      {"bare-host", "HTTPS://Example.NET"},
      {"segment", "a/b c%"},
      {"dots", ".."},
      // Its host decoded around a malformed escape into a new one.
      {"malformed-escape-in-host", "h44htt:/Ett%D%44444444#htt:/Ett%/E"},
  };
  for (const auto& [name, url] : urls) put(t, name, url);
}

// arn_fuzz: 0 an ARN, 1 a region, 2 the config file, 3 the credentials file.
void arnSeeds() {
  const std::string t = "arn_fuzz";
  put(t, "arn",
      selected(0, "arn:aws:secretsmanager:eu-west-1:123456789012:secret:junos/lab-AbCdEf"));
  put(t, "arn-cn", selected(0, "arn:aws-cn:secretsmanager:cn-north-1:123456789012:secret:x"));
  put(t, "arn-gov", selected(0, "arn:aws-us-gov:ssm:us-gov-west-1:123456789012:parameter/a:b"));
  put(t, "region", selected(1, "ap-southeast-3"));
  put(t, "config",
      selected(2,
               "[default]\nregion = eu-west-1\n\n[profile lab]\n# comment\nregion=us-east-1\n"
               "s3 =\n  max_concurrent_requests = 10\naws_access_key_id = AKIDEXAMPLE\n"));
  put(t, "credentials",
      selected(3,
               "[default]\naws_access_key_id=AKIDEXAMPLE\naws_secret_access_key = "
               "wJalrXUtnFEMI/K7MDENG\n; note\n[lab]\naws_session_token=abc\n"));
}

// semver_constraint_fuzz: the constraint, then NUL-separated versions.
void semverSeeds() {
  const std::string t = "semver_constraint_fuzz";
  const std::pair<const char*, const char*> seeds[] = {
      {"range", ">= 1.2.3, < 2.0.0 || =3.0.0-rc.1"},
      {"tilde-caret", "~1.2 || ^0.0.3 || ~> 1.4.5"},
      {"wildcards", "1.2.x, !=1.2.5 || *"},
      {"hyphen", "1.2 - 1.4.x"},
      {"huge", "^9223372036854775807"},
  };
  for (const auto& [name, c] : seeds) {
    const std::string nul(1, '\0');
    put(t, name, c + nul + "1.2.4" + nul + "1.5.0-rc1+build.7" + nul + "2.0");
  }
}

// yaml_fuzz: JSON texts, among them texts a YAML reader would take for other types.
void yamlSeeds() {
  const std::string t = "yaml_fuzz";
  put(t, "asset", *sampleAsset()->MarshalJSON());
  put(t, "tricky-texts",
      R"({"a10":["yes","No","~","null","1.5","-.inf","0x1F","12:30","2024-12-03",""," lead",)"
      R"("trail ","a: b","- x","#c","'q'","\"dq\"","multi\nline","tab\there","\u00e9\u2028"],)"
      R"("a2":{"":null,"k":{}},"n":[0,-1,18446744073709551615,1.5e300,-0.0,true,false,[]]})");
  put(t, "scalar", R"("on")");
  // Written plain, a document marker: the value was lost.
  put(t, "document-marker", R"("---")");
}

// Inputs that once broke a target, kept in findings/<target>/ beside this file, join its seeds.
void findingSeeds() {
  for (const auto& target : fs::directory_iterator(KYT_FUZZ_FINDINGS_DIR)) {
    if (!target.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(target.path())) {
      if (f.is_regular_file()) {
        put(target.path().filename().string(), f.path().filename().string(), readFile(f.path()));
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_seeds OUT_DIR DEVSIM_DATA_DIR\n";
    return 2;
  }
  out_dir = argv[1];
  try {
    auto all = replies(argv[2]);
    llxSeeds();
    valueSeeds();
    recordSeeds();
    netconfSeeds(all);
    xmlSeeds(all);
    collectorSeeds(all, scenarioReplies(argv[2]));
    keySeeds();
    executorSeeds();
    knownHostsSeeds();
    privateKeySeeds();
    urlSeeds();
    arnSeeds();
    semverSeeds();
    yamlSeeds();
    findingSeeds();
  } catch (const std::exception& e) {
    std::cerr << "fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
