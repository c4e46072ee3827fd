// Decoding a large get-route-information reply: throughput and peak heap against reply size.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <fmt/format.h>

#include "xml/decoder.h"

// Heap accounting for the peak-memory figure.
namespace {
// Bytes requested and not yet freed, without the 16-byte headers. Atomic because the global
// operators below can be called from any thread.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
}  // namespace

// Replaces the global operator for the whole program. The requested size is stored in a 16-byte
// header before the block, since a plain delete is not told it. Memory that a library takes
// straight from malloc is not counted.
void* operator new(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  std::size_t live = g_live.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has recorded one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  // Steps back to the header; the 16 here must match the one in operator new, or the wrong size is
  // subtracted and the wrong pointer freed.
  char* base = static_cast<char*>(p) - 16;
  g_live.fetch_sub(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
// The compiler may call either form of delete, so this one must reach the header as well.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

struct NextHop {
  std::string to, via;
};
struct Entry {
  std::string protocol, preference, metric, active;
  std::vector<NextHop> hops;
};
struct Route {
  std::string destination;
  std::vector<Entry> entries;
};
struct Table {
  std::string name;
  std::vector<Route> routes;
};
struct RouteReply {
  std::vector<Table> tables;
};

// Built on the first call and shared by later ones.
const kyt::xml::Record<RouteReply>& RouteRecord() {
  static const kyt::xml::Record<RouteReply> r = [] {
    using kyt::xml::Record;
    // Innermost first, because Many takes the finished record of its child elements.
    Record<NextHop> nh;
    nh.Text("to", &NextHop::to).Text("via", &NextHop::via);
    Record<Entry> e;
    e.Text("protocol-name", &Entry::protocol)
        .Text("preference", &Entry::preference)
        .Text("metric", &Entry::metric)
        .Text("active-tag", &Entry::active)
        .Many("nh", &Entry::hops, nh);
    Record<Route> rt;
    rt.Text("rt-destination", &Route::destination).Many("rt-entry", &Route::entries, e);
    Record<Table> t;
    t.Text("table-name", &Table::name).Many("rt", &Table::routes, rt);
    Record<RouteReply> reply;
    // The path steps through route-information, so that wrapper needs no struct of its own.
    reply.Many("route-information/route-table", &RouteReply::tables, t);
    return reply;
  }();
  return r;
}

// A reply shaped like the device's: attributes, padded values, nested detail nobody reads.
std::string RouteReplyText(int routes) {
  std::string s =
      "<rpc-reply xmlns:junos=\"http://xml.juniper.net/junos/21.4R3/junos\">\n"
      "<route-information xmlns=\"http://xml.juniper.net/junos/21.4R3/junos-routing\">\n"
      "<route-table>\n<table-name>inet.0</table-name>\n<destination-count>100000</destination-count>\n"
      "<total-route-count>100000</total-route-count>\n";
  for (int i = 0; i < routes; ++i) {
    // One route with one entry and one next hop. For i = 300 the destination's middle octets are 1
    // and 44, the metric is 0, the next hop ends in 101 and the interface is ge-0/0/0.
    // Destinations repeat after 65536 routes.
    s += fmt::format(
        "<rt junos:style=\"brief\">\n<rt-destination>10.{}.{}.0/24</rt-destination>\n"
        "<rt-entry>\n<active-tag>*</active-tag>\n<current-active/>\n<last-active/>\n"
        "<protocol-name>BGP</protocol-name>\n<preference>170</preference>\n<metric>{}</metric>\n"
        "<age junos:seconds=\"1209600\">2w0d 00:00:00</age>\n<local-preference>100</local-preference>\n"
        "<learned-from>192.0.2.1</learned-from>\n<as-path>64512 64513 I\n</as-path>\n"
        "<validation-state>unverified</validation-state>\n"
        "<nh>\n<selected-next-hop/>\n<to>192.0.2.{}</to>\n<via>ge-0/0/{}.0</via>\n</nh>\n"
        "</rt-entry>\n</rt>\n",
        (i >> 8) & 255, i & 255, i % 50, 1 + i % 200, i % 4);
  }
  s += "</route-table>\n</route-information>\n</rpc-reply>\n";
  return s;
}

void BM_DecodeRouteReply(benchmark::State& state) {
  const std::string reply = RouteReplyText(static_cast<int>(state.range(0)));
  std::size_t worst = 0;
  std::size_t routes = 0;
  for (auto _ : state) {
    // The reply is already allocated here and so is part of the baseline. Resetting the peak to it
    // makes the later difference the extra heap of this one decode.
    std::size_t before = g_live.load();
    g_peak.store(before);
    auto r = RouteRecord().Decode(reply);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    worst = std::max(worst, g_peak.load() - before);
    routes = r->tables[0].routes.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.counters["reply_MB"] = static_cast<double>(reply.size()) / 1e6;
  // A value of 3 means the worst decode held three times the reply's size on top of the reply
  // itself.
  state.counters["peak_heap_x_reply"] =
      static_cast<double>(worst) / static_cast<double>(reply.size());
  state.counters["routes"] = static_cast<double>(routes);
}
BENCHMARK(BM_DecodeRouteReply)->Arg(100000)->Unit(benchmark::kMillisecond);

// The parser alone with empty handlers: the floor under the decoder's figure.
void BM_ExpatOnly(benchmark::State& state) {
  const std::string reply = RouteReplyText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A parser reads one document, so each pass creates and frees its own, and that cost is part
    // of the time.
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetElementHandler(
        p, [](void*, const char*, const char**) {}, [](void*, const char*) {});
    XML_SetCharacterDataHandler(p, [](void*, const char*, int) {});
    // Fed in the decoder's piece size, so only the handlers differ.
    constexpr std::size_t kPiece = 256 * 1024;
    for (std::size_t off = 0; off < reply.size(); off += kPiece) {
      // The last piece may be shorter, and only it is flagged as final. A reply of 600000 bytes
      // goes in as 262144, 262144 and 75712.
      std::size_t n = std::min(kPiece, reply.size() - off);
      if (XML_Parse(p, reply.data() + off, static_cast<int>(n), off + n == reply.size()) !=
          XML_STATUS_OK) {
        state.SkipWithError("expat failed");
      }
    }
    XML_ParserFree(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ExpatOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
