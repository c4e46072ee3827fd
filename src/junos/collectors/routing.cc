// Routing: route table entries per next hop, BGP peers, OSPF neighbours.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "junos/collectors/collectors.h"
#include "junos/collectors/engine.h"

namespace kyt::junos::collectors {

using namespace engine;

namespace {

// --- routes ---

struct NextHop {
  std::string to, via;
};
struct RouteEntry {
  std::string protocol, preference, metric, active;
  std::vector<NextHop> next_hops;
};
struct Route {
  std::string destination;
  std::vector<RouteEntry> entries;
};
struct RouteTable {
  std::string name;
  std::vector<Route> routes;
};
struct RouteReply {
  std::vector<RouteTable> tables;
};

xml::Record<RouteReply> RouteRecord() {
  xml::Record<NextHop> nh;
  nh.Text("to", &NextHop::to).Text("via", &NextHop::via);
  xml::Record<RouteEntry> entry;
  entry.Text("protocol-name", &RouteEntry::protocol)
      .Text("preference", &RouteEntry::preference)
      .Text("metric", &RouteEntry::metric)
      .Text("active-tag", &RouteEntry::active)
      .Many("nh", &RouteEntry::next_hops, nh);
  xml::Record<Route> rt;
  rt.Text("rt-destination", &Route::destination).Many("rt-entry", &Route::entries, entry);
  xml::Record<RouteTable> table;
  table.Text("table-name", &RouteTable::name).Many("rt", &RouteTable::routes, rt);
  xml::Record<RouteReply> root;
  root.Many("route-information/route-table", &RouteReply::tables, table);
  return root;
}

// One route per next hop of every entry, or one without next hop when the entry has none.
std::vector<types::Args> RouteArgs(const RouteReply& r) {
  std::vector<types::Args> out;
  for (const auto& table : r.tables) {
    for (const auto& route : table.routes) {
      for (const auto& e : route.entries) {
        auto one = [&](std::string_view to, std::string_view via) {
          out.push_back({
              {"destination", Trimmed(route.destination)},
              {"nextHop", Trimmed(to)},
              {"protocol", Trimmed(e.protocol)},
              {"preference", Decimal(e.preference)},
              {"metric", Decimal(e.metric)},
              {"via", Trimmed(via)},
              {"active", Bool(TrimView(e.active) == "*")},
              {"table", Trimmed(table.name)},
          });
        };
        if (e.next_hops.empty()) one("", "");
        for (const auto& nh : e.next_hops) one(nh.to, nh.via);
      }
    }
  }
  return out;
}

// --- BGP ---

struct Rib {
  std::string received, accepted, sent;
  bool own = false;  // carries advertised-prefix-count
};
struct BgpPeer {
  std::string address, peer_as, local_as, state, peer_type, peer_group, instance;
  std::vector<Rib> ribs;
  std::string elapsed;  // from the summary
};
struct BgpReply {
  std::vector<BgpPeer> peers;
};

xml::Record<BgpReply> BgpRecord() {
  xml::Record<Rib> rib;
  rib.Text("received-prefix-count", &Rib::received)
      .Text("accepted-prefix-count", &Rib::accepted)
      .Text("advertised-prefix-count", &Rib::sent)
      .Flag("advertised-prefix-count", &Rib::own);
  using P = BgpPeer;
  xml::Record<P> p;
  p.Text("peer-address", &P::address)
      .Text("peer-as", &P::peer_as)
      .Text("local-as", &P::local_as)
      .Text("peer-state", &P::state)
      .Text("peer-type", &P::peer_type)
      .Text("peer-group", &P::peer_group)
      .Text("peer-cfg-rti", &P::instance)
      .Many("bgp-rib", &P::ribs, rib);
  xml::Record<BgpReply> root;
  root.Many("bgp-information/bgp-peer", &BgpReply::peers, p);
  return root;
}

// "10.0.0.1+179" names the peer and its port; the address is what comes before the last "+",
// unless that "+" opens the text.
std::string PeerAddress(std::string_view text) {
  std::string_view t = TrimView(text);
  auto plus = t.rfind('+');
  if (plus != std::string_view::npos && plus >= 1) t = t.substr(0, plus);
  return std::string(t);
}

// Only the summary tells how long each session has been in its state.
struct SummaryPeer {
  std::string address, instance, elapsed;
};
struct SummaryReply {
  std::vector<SummaryPeer> peers;
};

xml::Record<SummaryReply> SummaryRecord() {
  xml::Record<SummaryPeer> p;
  p.Text("peer-address", &SummaryPeer::address)
      .Text("peer-rti", &SummaryPeer::instance)
      .Text("elapsed-time", &SummaryPeer::elapsed);
  xml::Record<SummaryReply> root;
  root.Many("bgp-information/bgp-peer", &SummaryReply::peers, p);
  return root;
}

// A session by node, routing instance and peer address; an empty instance is the main one.
std::string SessionKey(std::string_view node, std::string_view instance, std::string_view address) {
  std::string_view rti = TrimView(instance);
  if (rti.empty()) rti = "master";
  std::string key(node);  // NUL stands in no XML text
  key.append(1, '\0').append(rti).append(1, '\0').append(PeerAddress(address));
  return key;
}

// Each peer's elapsed time from the summary; without one (refused, broken, not understood, or
// the peer not in it) the time stays empty and the peers are listed all the same.
void AddElapsed(const Context& ctx, Answers<BgpReply>& answers) {
  static const auto summary =
      RPC("<get-bgp-summary-information/>", "get-bgp-summary-information failed",
          "could not parse BGP summary information", SummaryRecord());
  auto got = FetchEach(ctx, summary);
  if (!got) return;
  std::unordered_map<std::string, std::string> elapsed;  // the first peer of a session counts
  for (const auto& answer : *got) {
    for (const auto& p : answer.reply.peers) {
      elapsed.try_emplace(SessionKey(answer.node, p.instance, p.address), TrimView(p.elapsed));
    }
  }
  for (auto& answer : answers) {
    for (auto& p : answer.reply.peers) {
      auto it = elapsed.find(SessionKey(answer.node, p.instance, p.address));
      if (it != elapsed.end()) p.elapsed = it->second;
    }
  }
}

// A provider edge lists, beside the tables of a peer's own routes (bgp.l3vpn.0, a VRF peer's
// VRF.inet.0), every VRF table that imported copies of them; a copy's table advertises nothing and
// carries no advertised count, so only the own tables are counted, each route once.
types::Args PeerFields(const BgpPeer& p) {
  std::int64_t received = 0, accepted = 0, sent = 0;
  for (const auto& rib : p.ribs) {
    if (!rib.own) continue;
    received = AddClamped(received, ReadDecimal(rib.received));
    accepted = AddClamped(accepted, ReadDecimal(rib.accepted));
    sent = AddClamped(sent, ReadDecimal(rib.sent));
  }
  return {
      {"peerAddress", Str(PeerAddress(p.address))},
      {"peerAs", Decimal(p.peer_as)},
      {"localAs", Decimal(p.local_as)},
      {"state", Trimmed(p.state)},
      {"peerType", Trimmed(p.peer_type)},
      {"receivedPrefixes", Int(received)},
      {"acceptedPrefixes", Int(accepted)},
      {"sentPrefixes", Int(sent)},
      {"elapsed", Trimmed(p.elapsed)},
      {"peerGroup", Trimmed(p.peer_group)},
  };
}

// A routing instance (a VRF) may peer with an address the main instance peers with too; its
// sessions are known by the instance and the address.
types::Args PeerArgs(const BgpPeer& p) {
  types::Args args = PeerFields(p);
  std::string_view instance = TrimView(p.instance);
  if (!instance.empty() && instance != "master") {
    const std::string& address = args.at("peerAddress")->Value.As<std::string>();
    args.emplace("__id", Str("junos.bgpNeighbor/" + std::string(instance) + "/" + address));
  }
  return args;
}

}  // namespace

Result<ResourceList> routes(const Context& ctx) {
  static const auto src = RPC("<get-route-information/>", "get-route-information failed",
                              "could not parse route information", RouteRecord());
  return Collect<RouteReply>(ctx, src, "junos.route", RouteArgs);
}

Result<ResourceList> bgpNeighbors(const Context& ctx) {
  static const auto src =
      RPC("<get-bgp-neighbor-information/>", "get-bgp-neighbor-information failed",
          "could not parse BGP neighbor information", BgpRecord());
  constexpr std::string_view kNeighbor = "junos.bgpNeighbor";
  KYT_ASSIGN_OR_RETURN(auto answers, FetchEach(ctx, src));
  if (std::ranges::any_of(answers, [](const auto& a) { return !a.reply.peers.empty(); })) {
    AddElapsed(ctx, answers);
  }
  return CreateAll(ctx, kNeighbor, BuildEach(ctx, kNeighbor, answers, [](const BgpReply& r) {
                     std::vector<types::Args> out;
                     for (const auto& p : r.peers) out.push_back(PeerArgs(p));
                     return out;
                   }));
}

// The area and the adjacency time come only in the detailed answer.
Result<ResourceList> ospfNeighbors(const Context& ctx) {
  static const ColumnCollector c(
      {Request::Via::kRPC,
       "<get-ospf-neighbor-information><detail/></get-ospf-neighbor-information>",
       "get-ospf-neighbor-information failed", "could not parse OSPF neighbor information"},
      "ospf-neighbor-information/ospf-neighbor", "junos.ospfNeighbor",
      {
          {"address", Reading::kTrimmed, "neighbor-address"},
          {"id", Reading::kTrimmed, "neighbor-id"},
          {"state", Reading::kTrimmed, "ospf-neighbor-state"},
          {"iface", Reading::kTrimmed, "interface-name"},
          {"priority", Reading::kDecimal, "neighbor-priority"},
          {"area", Reading::kTrimmed, "ospf-area"},
          {"uptime", Reading::kTrimmed, "neighbor-adjacency-time"},
      });
  return c(ctx);
}

}  // namespace kyt::junos::collectors
