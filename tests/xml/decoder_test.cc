/*
 * Tests the XML decoder through small documents. A Record binds element paths to members of a
 * struct, Decode fills such a struct from a text, and the tests compare the result. Many of them
 * share the description in DocRecord and read through MustDecode; those needing another shape
 * declare their own structs. The DocumentInfo tests look at what is reported about the document
 * itself, the Malformed ones at refused input and its error text, and the last test at freeing
 * very deep NestedList chains.
 */
#include "xml/decoder.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/panic.h"

namespace kyt::xml {
namespace {

// Read in two places, below outer/entry and at x/direct, from one description.
struct Entry {
  std::string name;
  std::string value;
  std::vector<std::string> tags;
  bool flag = false;
};

struct Outer {
  std::vector<Entry> entries;
  std::string note;
};

struct Doc {
  std::string a;
  std::string deep;  // a/b/c
  std::vector<std::string> list;
  bool present = false;
  Outer outer;
  std::vector<Entry> direct;
};

// Built on first use and then shared by the tests. The records for Entry and Outer are locals of
// the lambda, while the description made from them is used until the end of the run.
const Record<Doc>& DocRecord() {
  static const Record<Doc> r = [] {
    Record<Entry> entry;
    entry.Text("name", &Entry::name)
        .Text("value", &Entry::value)
        .Texts("tag", &Entry::tags)
        .Flag("flag", &Entry::flag);
    Record<Outer> outer;
    outer.Many("entry", &Outer::entries, entry).Text("note", &Outer::note);
    Record<Doc> d;
    d.Text("a", &Doc::a)
        .Text("x/y/deep", &Doc::deep)
        .Texts("item", &Doc::list)
        .Flag("present", &Doc::present)
        .One("outer", &Doc::outer, outer)
        .Many("x/direct", &Doc::direct, entry);
    return d;
  }();
  return r;
}

// A failed decode is recorded together with the document and the error, and an empty Doc is
// returned so that the caller's checks can go on. EXPECT is needed here because ASSERT works only
// in functions returning void.
Doc MustDecode(const std::string& xml) {
  auto r = DocRecord().Decode(xml);
  EXPECT_TRUE(r.has_value()) << xml << ": " << (r ? "" : r.error().Message());
  return r.value_or(Doc{});
}

// Paths start below the root element, so its name plays no part in matching.
TEST(DecoderRules, RootIsNotMatchedByName) {
  EXPECT_EQ(MustDecode("<whatever><a>x</a></whatever>").a, "x");
  EXPECT_EQ(MustDecode("<rpc-reply><a>x</a></rpc-reply>").a, "x");
}

TEST(DecoderRules, ElementsMatchByLocalNameWhateverThePrefix) {
  EXPECT_EQ(MustDecode("<r xmlns:j=\"urn:j\"><j:a>x</j:a></r>").a, "x");
  // Undeclared prefixes, as Junos replies carry once the rpc-reply wrapper is gone.
  EXPECT_EQ(MustDecode("<r><junos:a junos:style=\"brief\">x</junos:a></r>").a, "x");
  // The prefix may appear on some levels of a path and be absent on others.
  EXPECT_EQ(MustDecode("<nc:r><x><y><nc:deep>d</nc:deep></y></x></nc:r>").deep, "d");
}

TEST(DecoderRules, MatchIsLevelByLevel) {
  // Here z is in no path, so the a inside it is not reached, and deep stands directly under x
  // without the y step that its path asks for.
  Doc d = MustDecode("<r><z><a>nested</a></z><x><deep>wrong level</deep></x></r>");
  EXPECT_EQ(d.a, "");
  EXPECT_EQ(d.deep, "");
  EXPECT_EQ(MustDecode("<r><x><y><deep>ok</deep></y></x></r>").deep, "ok");
}

TEST(DecoderRules, AttributesAreIgnored) {
  // A default namespace declared on the element does not affect the match either.
  Doc d = MustDecode("<r><a name=\"n\" junos:format=\"f\" xmlns=\"urn:x\">x</a></r>");
  EXPECT_EQ(d.a, "x");
}

TEST(DecoderRules, UnnamedElementsAreSkippedWithTheirContent) {
  // Both inner elements have names bound at the top level. Skipping must cover the whole subtree,
  // or "inner" and "no" would leak into the result.
  Doc d = MustDecode("<r><zz><a>inner</a><item>no</item></zz><a>x</a></r>");
  EXPECT_EQ(d.a, "x");
  EXPECT_TRUE(d.list.empty());
}

TEST(DecoderRules, TextIsOwnCharacterDataOnly) {
  // The pieces before and after the child are joined, and the child's own text is left out.
  EXPECT_EQ(MustDecode("<r><a>x<b>inner</b>y</a></r>").a, "xy");
  // White space around a child counts as text too: a newline with two spaces, then a newline.
  EXPECT_EQ(MustDecode("<r><a>\n  <b>inner</b>\n</a></r>").a, "\n  \n");
}

TEST(DecoderRules, TextIsKeptAsReceivedWithEntitiesAndCdata) {
  EXPECT_EQ(MustDecode("<r><a>\nge-0/0/0\n</a></r>").a, "\nge-0/0/0\n");
  // The references become characters (&#65; is A), and the CDATA part is added literally, its
  // angle brackets not taken as markup.
  EXPECT_EQ(MustDecode("<r><a>&lt;&amp;&#65;<![CDATA[<raw>]]></a></r>").a, "<&A<raw>");
}

TEST(DecoderRules, MissingElementsLeaveEmptyValues) {
  Doc d = MustDecode("<r/>");
  EXPECT_EQ(d.a, "");
  EXPECT_TRUE(d.list.empty());
  EXPECT_FALSE(d.present);
  EXPECT_TRUE(d.outer.entries.empty());
}

TEST(DecoderRules, RepeatedElementGivesOneEntryEachInDocumentOrder) {
  // The third item comes after the outer element; a list's elements need not be adjacent to be
  // collected in order.
  Doc d = MustDecode(
      "<r><item>1</item><item>2</item><outer><entry><name>e1</name></entry>"
      "<entry><name>e2</name><tag>t1</tag><tag>t2</tag></entry></outer><item>3</item></r>");
  EXPECT_EQ(d.list, (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_EQ(d.outer.entries.size(), 2u);
  EXPECT_EQ(d.outer.entries[0].name, "e1");
  EXPECT_EQ(d.outer.entries[1].tags, (std::vector<std::string>{"t1", "t2"}));
}

TEST(DecoderRules, SingleValuedElementKeepsLastOccurrence) {
  EXPECT_EQ(MustDecode("<r><a>first</a><a>last</a></r>").a, "last");
  // An empty element counts as an occurrence, so it replaces the earlier text with an empty one.
  EXPECT_EQ(MustDecode("<r><a>first</a><a/></r>").a, "");
}

TEST(DecoderRules, RepeatedOuterElementAddsUpEntries) {
  // Both outer elements are read into the same member, so lists grow instead of starting anew. The
  // same holds for x, which is merely a step in the path to direct.
  Doc d = MustDecode(
      "<r><outer><entry><name>1</name></entry><note>n1</note></outer>"
      "<outer><entry><name>2</name></entry></outer>"
      "<x><direct><name>d1</name></direct></x><x><direct><name>d2</name></direct></x></r>");
  ASSERT_EQ(d.outer.entries.size(), 2u);
  EXPECT_EQ(d.outer.entries[1].name, "2");
  EXPECT_EQ(d.outer.note, "n1");  // a text missing from the second occurrence stays
  ASSERT_EQ(d.direct.size(), 2u);
  EXPECT_EQ(d.direct[1].name, "d2");
}

TEST(DecoderRules, PresenceFlagSetEmptyOrNot) {
  EXPECT_TRUE(MustDecode("<r><present/></r>").present);
  // The flag depends on the element being there; its text and children do not matter.
  EXPECT_TRUE(MustDecode("<r><present>text<sub/></present></r>").present);
  // A flag is bound to its level like other paths, so the same name below z does not set it.
  EXPECT_FALSE(MustDecode("<r><z><present/></z></r>").present);
}

TEST(DecoderRules, TwoBindingsOnOneElement) {
  struct Port {
    std::string port;
  };
  struct S {
    bool tcp = false;
    Port tcp_opts;
  };
  Record<Port> port;
  port.Text("port", &Port::port);
  Record<S> s;
  // A flag and a record may share an element: the flag tells that tcp was there, the record reads
  // what it holds. Two records on one element are refused, as
  // ConflictingDescriptionIsAProgrammingError shows.
  s.Flag("tcp", &S::tcp).One("tcp", &S::tcp_opts, port);
  auto r = s.Decode("<r><tcp><port>514</port></tcp></r>");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->tcp);
  EXPECT_EQ(r->tcp_opts.port, "514");
}

// Holds a list of its own type, so how deep it nests depends on the document. NestedListTest below
// covers freeing such chains.
struct Module {
  std::string name;
  NestedList<Module> subs;
};

TEST(DecoderRules, RecordNestedInItself) {
  Record<Module> m;
  // ManySelf reads the named element with the very record being described, which could not be
  // passed to Many before it is finished. The same rules thus apply at each level of nesting.
  m.Text("name", &Module::name).ManySelf("chassis-sub-module", &Module::subs);
  struct Inv {
    std::vector<Module> modules;
  };
  Record<Inv> inv;
  inv.Many("chassis-inventory/chassis/chassis-module", &Inv::modules, m);
  // Three levels are expected: FPC 0 in modules, PIC 0 in its subs, and X in the subs of that.
  auto r = inv.Decode(
      "<rpc-reply><chassis-inventory><chassis><chassis-module><name>FPC 0</name>"
      "<chassis-sub-module><name>PIC 0</name><chassis-sub-module><name>X</name>"
      "</chassis-sub-module></chassis-sub-module></chassis-module></chassis></chassis-inventory>"
      "</rpc-reply>");
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->modules.size(), 1u);
  ASSERT_EQ(r->modules[0].subs.size(), 1u);
  ASSERT_EQ(r->modules[0].subs[0].subs.size(), 1u);
  EXPECT_EQ(r->modules[0].subs[0].subs[0].name, "X");
}

TEST(DecoderRules, InlinedPathIsTransparent) {
  struct Reply {
    std::vector<std::string> names;
    std::string last;
  };
  Record<Reply> r;
  // Content below wrap/node is read as if it stood directly below the root, so wrap/node/info/last
  // reaches the binding for info/last. The last case has wrap below info, where it is an ordinary
  // unnamed element and gets skipped.
  r.Texts("info/item/name", &Reply::names).Text("info/last", &Reply::last).Inline("wrap/node");
  struct Case {
    std::string what, xml;
    std::vector<std::string> names;
    std::string last;
  } cases[] = {
      {"plain", "<r><info><item><name>a</name></item><last>x</last></info></r>", {"a"}, "x"},
      {"every wrapper in document order, lists add up, the last text wins",
       "<r><wrap><node><re-name>node0</re-name><info><item><name>a</name></item><last>x</last>"
       "</info></node><node><info><item><name>b</name></item><last>y</last></info></node></wrap>"
       "</r>",
       {"a", "b"},
       "y"},
      {"beside plain content",
       "<r><info><item><name>a</name></item></info><wrap><node><info><item><name>b</name>"
       "</item></info></node></wrap></r>",
       {"a", "b"},
       ""},
      {"only below the root's own path",
       "<r><info><wrap><node><item><name>a</name></item></node></wrap></info></r>",
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = r.Decode(c.xml);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->names, c.names);
    EXPECT_EQ(got->last, c.last);
  }
}

// One node's answer: its own name beside the content another record reads, into a member.
TEST(DecoderRules, EmbeddedRecordReadsIntoItsMember) {
  struct Reply {
    std::vector<std::string> names;
    std::string name;  // a top element of the same name as the wrapper's own
  };
  struct Node {
    std::string name;
    Reply reply;
  };
  struct Nodes {
    Reply own;
    std::vector<Node> nodes;
  };
  Record<Reply> reply;
  reply.Texts("info/item/name", &Reply::names).Text("name", &Reply::name);
  Record<Node> node;
  // Embed adds no step to the path: the reply's paths start at the node element itself, beside the
  // node's own name.
  node.Text("name", &Node::name).Embed(&Node::reply, reply);
  Record<Nodes> r;
  // One description of the reply serves twice, for content directly below the root and for the
  // content of each node.
  r.Embed(&Nodes::own, reply).Many("wrap/node", &Nodes::nodes, node);
  DocumentInfo info;
  auto got = r.Decode(
      "<r><info><item><name>a</name></item></info><other/>"
      "<wrap><node><name>n0</name><info><item><name>b</name></item><item><name>c</name></item>"
      "</info></node><node><extra><info/></extra></node></wrap></r>",
      {}, &info);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->own.names, (std::vector<std::string>{"a"}));
  ASSERT_EQ(got->nodes.size(), 2u);
  // The wrapper's own name comes first: the embedded record's "name" is never reached there.
  EXPECT_EQ(got->nodes[0].name, "n0");
  EXPECT_EQ(got->nodes[0].reply.name, "");
  EXPECT_EQ(got->nodes[0].reply.names, (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(got->nodes[1].reply.names.empty());
  // The unnamed element "other" is not listed, and info appears once although it is met both at
  // the root and in a node.
  EXPECT_EQ(info.top_elements, (std::vector<std::string>{"info", "wrap"}));
  // Elements read through an embedding count as top elements, in the node answers too; the
  // wrapper's own texts do not.
  DocumentInfo nodes_only;
  ASSERT_TRUE(r.Decode("<r><wrap><node><name>n0</name><info/></node></wrap></r>", {}, &nodes_only));
  EXPECT_EQ(nodes_only.top_elements, (std::vector<std::string>{"wrap", "info"}));
}

// Which of the description's own top elements a document holds, wrappers seen through; nested
// records' elements and elements nobody named do not count.
TEST(DocumentInfo, TopElementsAreTheDescribedOnesMet) {
  struct Reply {
    std::vector<std::string> names;
    std::string out;
  };
  Record<Reply> r;
  // The first step of the inlined path, wrap, is itself reported when met, ahead of what is found
  // inside it; node is not. In the first case info lies below an unnamed element and so does not
  // count.
  r.Texts("info/item/name", &Reply::names).Text("output", &Reply::out).Inline("wrap/node");
  struct Case {
    std::string what, xml;
    std::vector<std::string> top;
  } cases[] = {
      {"none", "<r><other><info/></other></r>", {}},
      {"once each, first met first",
       "<r><output>x</output><info/><info/><output/></r>",
       {"output", "info"}},
      {"inside wrappers",
       "<r><wrap><node><re-name>n</re-name><info/></node></wrap></r>",
       {"wrap", "info"}},
      {"a wrapper with nothing read",
       "<r><wrap><node><output>e</output></node></wrap></r>",
       {"wrap", "output"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentInfo info;
    ASSERT_TRUE(r.Decode(c.xml, {}, &info));
    EXPECT_EQ(info.top_elements, c.top);
  }
}

TEST(DecoderRules, ChildNamesAndTextFunctions) {
  struct S {
    std::vector<std::string> flags;
    std::string text;
  };
  Record<S> r;
  // ChildNames takes the local names of the direct children, so the prefix x and the grandchild
  // deep do not show up, and a second algorithms element adds to the list. The text function runs
  // once per value element, which is why both texts survive where a Text binding would keep the
  // last.
  r.ChildNames("algorithms", &S::flags).OnText("value", [](S& s, std::string&& t) {
    s.text += "[" + t + "]";
  });
  auto got = r.Decode(
      "<r><algorithms><ssh-ed25519/><x:no-ssh-dss xmlns:x=\"u\">t<deep/></x:no-ssh-dss></algorithms>"
      "<algorithms><ssh-rsa/></algorithms><value>1</value><value>2</value></r>");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->flags, (std::vector<std::string>{"ssh-ed25519", "no-ssh-dss", "ssh-rsa"}));
  EXPECT_EQ(got->text, "[1][2]");
}

// A deactivated statement or an annotation is absent for a reader that skips them, whatever
// binding would have taken it; the same document read plainly still has it.
TEST(DecoderRules, InactiveElementsAreAbsentWhenSkipped) {
  struct S {
    std::vector<std::string> names;
    std::vector<Entry> entries;
    std::string a;
    bool present = false;
  };
  Record<Entry> entry;
  entry.Text("name", &Entry::name);
  Record<S> r;
  // The children of list are read by two bindings, as names and as records, so a skipped entry has
  // to vanish from both.
  r.ChildNames("list", &S::names)
      .Many("list/entry", &S::entries, entry)
      .Text("a", &S::a)
      .Flag("present", &S::present);
  // For the inactive text, "on" stays because the later element is treated as absent and so does
  // not replace it. The value matters as well: inactive="no" does not deactivate the flag.
  struct Case {
    std::string what, xml;
    std::vector<std::string> names, entries;  // entries by name
    std::string a;
    bool present;
  } cases[] = {
      {"an inactive entry and whatever it holds",
       "<r><list><entry inactive=\"inactive\"><name>off</name></entry><entry><name>on</name>"
       "</entry></list></r>",
       {"entry"},
       {"on"},
       "",
       false},
      {"inside an inactive element",
       "<r><list inactive=\"inactive\"><entry><name>off</name></entry></list><a>x</a></r>",
       {},
       {},
       "x",
       false},
      {"an inactive text and flag",
       "<r><a>on</a><a inactive=\"inactive\">off</a><present inactive=\"inactive\"/></r>",
       {},
       {},
       "on",
       false},
      {"protect and other attributes change nothing",
       "<r><list><entry protect=\"protect\" active=\"active\"><name>kept</name></entry></list>"
       "<present inactive=\"no\"/></r>",
       {"entry"},
       {"kept"},
       "",
       true},
      {"annotations are no child",
       "<r><list><junos:comment>/* old */</junos:comment><entry><name>on</name></entry></list>"
       "<junos:comment>x</junos:comment><a>y</a></r>",
       {"entry"},
       {"on"},
       "y",
       false},
  };
  Options skip;
  skip.skip_inactive = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = r.Decode(c.xml, skip);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->names, c.names);
    // Entry has no comparison operator, so the entries are compared by name.
    std::vector<std::string> entries;
    for (const auto& e : got->entries) entries.push_back(e.name);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(got->a, c.a);
    EXPECT_EQ(got->present, c.present);
  }
  // Without the option the attribute is ignored like others, and the last text wins.
  auto plain = r.Decode("<r><a>on</a><a inactive=\"inactive\">off</a></r>");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->a, "off");
}

// Skipping keeps the other rules: the depth bound holds inside a skipped element, the document's
// own info counts it, and it is no top element.
TEST(DecoderRules, SkippedElementsKeepTheOtherRules) {
  Options skip;
  skip.skip_inactive = true;
  skip.max_depth = 50;
  // The elements r and a with 60 levels of b make 62, over the bound of 50, and the excess lies
  // wholly inside the skipped element.
  std::string deep = "<r><a inactive=\"inactive\">";
  for (int i = 0; i < 60; ++i) deep += "<b>";
  for (int i = 0; i < 60; ++i) deep += "</b>";
  deep += "</a></r>";
  auto refused = DocRecord().Decode(deep, skip);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "XML nesting deeper than 50 elements");

  DocumentInfo info;
  auto d = DocRecord().Decode("<r><a inactive=\"inactive\">x</a><item>1</item></r>", skip, &info);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->a, "");
  // Both children are counted, the skipped one included, and it is also the first child. Its
  // inactive attribute is no namespace declaration, hence the false below.
  EXPECT_EQ(info.child_elements, 2u);
  EXPECT_EQ(info.first_child.local_name, "a");
  EXPECT_FALSE(info.first_child.only_namespace_attributes);
  EXPECT_EQ(info.top_elements, (std::vector<std::string>{"item"}));
}

// A "*" step takes what its named siblings do not; its entries know their element's name and
// own text.
TEST(DecoderRules, AnyElementStep) {
  struct Any {
    std::string element, text;
    std::vector<std::string> names;
  };
  struct S {
    std::string known;
    std::vector<Any> any;
  };
  Record<Any> a;
  // ElementName and ElementText refer to the element the record is read from, not to a child. They
  // are useful with a "*" step, where the description does not tell the name.
  a.ElementName(&Any::element).ElementText(&Any::text).Texts("name", &Any::names);
  Record<S> r;
  r.Text("from/known", &S::known).Many("from/*", &S::any, a);
  // Three elements fall to the "*" step: proto, flag and list. The element known goes to its own
  // binding, and the proto below other is outside the path.
  auto got = r.Decode(
      "<r><from><known>k</known><x:proto xmlns:x=\"u\">tcp<deep>no</deep></x:proto><flag/>"
      "<list><name>a</name><name>b</name></list></from><other><proto>no</proto></other></r>");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->known, "k");
  ASSERT_EQ(got->any.size(), 3u);
  EXPECT_EQ(got->any[0].element, "proto");
  // The text of the nested deep element is not part of it, as with Text.
  EXPECT_EQ(got->any[0].text, "tcp");
  EXPECT_EQ(got->any[1].element, "flag");
  EXPECT_EQ(got->any[1].text, "");
  EXPECT_EQ(got->any[2].element, "list");
  EXPECT_EQ(got->any[2].names, (std::vector<std::string>{"a", "b"}));

  // The names of a record embedded beside it come first.
  struct Inner {
    std::string known;
  };
  struct Outer {
    Inner inner;
    std::vector<Any> any;
  };
  Record<Inner> inner;
  inner.Text("known", &Inner::known);
  Record<Outer> o;
  o.Embed(&Outer::inner, inner).Many("*", &Outer::any, a);
  auto both = o.Decode("<r><known>k</known><other/></r>");
  ASSERT_TRUE(both) << both.error().Message();
  EXPECT_EQ(both->inner.known, "k");
  ASSERT_EQ(both->any.size(), 1u);
  EXPECT_EQ(both->any[0].element, "other");
}

TEST(DecoderRules, ConflictingDescriptionIsAProgrammingError) {
  Record<Doc> d;
  d.One("outer", &Doc::outer, Record<Outer>());
  // The outer element is already read by a record, so neither a path leading through it nor a
  // second record on it is accepted. Both throw while the description is being built, before a
  // document is involved.
  EXPECT_THROW(d.Text("outer/note", &Doc::a), Panic);
  EXPECT_THROW(d.One("outer", &Doc::outer, Record<Outer>()), Panic);
}

TEST(DocumentInfo, GivesRootNameAndRawInnerXml) {
  struct Cases {
    std::string xml, root, inner;
  } cases[] = {
      {"<nc:rpc-reply xmlns:nc=\"u\" a='1'>\n<x junos:y=\"z\">t</x>\n</nc:rpc-reply>", "rpc-reply",
       "\n<x junos:y=\"z\">t</x>\n"},
      {"<?xml version=\"1.0\"?>\n<rpc-reply></rpc-reply>", "rpc-reply", ""},
      {"<rpc-reply/>", "rpc-reply", ""},
      {"<hello>&lt;</hello>  \n", "hello", "&lt;"},
      // White space before the declaration is skipped; offsets stay those of the input.
      {"\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rpc-reply><a/></rpc-reply>", "rpc-reply",
       "<a/>"},
      {" \r\n\t<r>x</r>", "r", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    DocumentInfo info;
    // The description is empty and there is no target: with nothing bound, the decode yields just
    // the document info.
    auto s = DecodeInto(c.xml, Record<Doc>().Root(), nullptr, {}, &info);
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(info.root_name, c.root);
    // The offsets count bytes of the input and enclose what stands between the root's start and
    // end tags. The slice is therefore raw text: the entity in the hello case stays &lt;, and a
    // self-closing root gives an empty range.
    EXPECT_EQ(c.xml.substr(info.inner_begin, info.inner_end - info.inner_begin), c.inner);
  }
}

TEST(DocumentInfo, GivesTheRootsAttributesAsWritten) {
  DocumentInfo info;
  std::string xml =
      "<?xml version='1.0' encoding='UTF-8'?>\n<nc:rpc xmlns:nc=\"urn:ietf:params:xml:ns:netconf:"
      "base:1.0\" message-id=\"urn:uuid:5\"><get/></nc:rpc>";
  ASSERT_TRUE(DecodeInto(xml, Record<Doc>().Root(), nullptr, {}, &info));
  using Attrs = std::vector<std::pair<std::string, std::string>>;
  // Namespace declarations are listed among the attributes, names keep their prefixes, and the
  // order is that of the document.
  EXPECT_EQ(info.root_attributes, (Attrs{{"xmlns:nc", "urn:ietf:params:xml:ns:netconf:base:1.0"},
                                         {"message-id", "urn:uuid:5"}}));
}

// Input is UTF-8 whatever the declaration names: a reply declared US-ASCII that carries UTF-8
// text (such as a replacement character) still decodes.
TEST(DecoderRules, TextIsUtf8WhateverTheDeclarationSays) {
  for (std::string decl : {"", "<?xml version=\"1.0\" encoding=\"us-ascii\"?>",
                           "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"}) {
    SCOPED_TRACE(decl);
    // Read as ISO-8859-1, the two bytes c3 a9 would become two characters and come out as four
    // bytes, so equality shows that the declared encoding was not applied.
    auto d = MustDecode(decl + "<r><a>caf\xc3\xa9 \xef\xbf\xbd</a></r>");
    EXPECT_EQ(d.a, "caf\xc3\xa9 \xef\xbf\xbd");
  }
}

TEST(DocumentInfo, OffsetsHoldPastTheParserPieceSize) {
  std::string inner;
  // This makes about 1.8 MB of items. Offsets counted from the start of a parser piece instead of
  // the whole input would cut out the wrong range below.
  for (int i = 0; i < 100000; ++i) inner += "<item>" + std::to_string(i) + "</item>";
  std::string xml = "<rpc-reply a=\"1\">" + inner + "</rpc-reply>\n";
  DocumentInfo info;
  auto d = DocRecord().Decode(xml, {}, &info);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->list.size(), 100000u);
  EXPECT_EQ(d->list.back(), "99999");
  EXPECT_EQ(xml.substr(info.inner_begin, info.inner_end - info.inner_begin), inner);
}

TEST(Malformed, IsAnError) {
  // Beside broken syntax, the list holds documents with a DOCTYPE. The one with an internal entity
  // is well-formed XML and must be refused all the same. The last case repeats an attribute.
  const char* cases[] = {
      "",
      "   ",
      "text only",
      "<r>",
      "<r><a></r>",
      "<r></r><r></r>",
      "<r><a x=1/></r>",
      "<r>&unknown;</r>",
      "<r>\x01</r>",
      "<r>\xff\xfe</r>",
      "<r><a>x</a></r>trailing",
      "<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>",
      "<!DOCTYPE r SYSTEM \"x.dtd\"><r>&e;</r>",
      "<r xmlns:a='u' a:b='1' a:b='2'/>",
  };
  for (const char* xml : cases) {
    auto r = DocRecord().Decode(xml);
    EXPECT_FALSE(r.has_value()) << "accepted: " << xml;
  }
}

TEST(Malformed, ErrorNamesTheLine) {
  auto r = DocRecord().Decode("<r>\n<a>\n</r>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "XML syntax error on line 3: mismatched tag");
}

TEST(Malformed, MillionDeepNestingIsRefusedWithoutCrash) {
  std::string xml;
  constexpr int kDepth = 1000000;
  // One level takes seven bytes, so the reservation covers the whole text and it is not moved
  // while it grows.
  xml.reserve(kDepth * 9);
  for (int i = 0; i < kDepth; ++i) xml += "<a>";
  for (int i = 0; i < kDepth; ++i) xml += "</a>";
  Record<Module> m;
  // The root is an a element too, and each further one would open another nested record. No
  // options are given, so the default bound of 10000 applies.
  m.Text("name", &Module::name).ManySelf("a", &Module::subs);
  auto r = m.Decode(xml);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "XML nesting deeper than 10000 elements");

  // Below the limit a self-nested record is built and freed.
  std::string ok;
  // Half of the default bound, so the whole chain of records is really built.
  for (int i = 0; i < 5000; ++i) ok += "<a>";
  for (int i = 0; i < 5000; ++i) ok += "</a>";
  EXPECT_TRUE(m.Decode(ok));
}

// Appends one child to the current module and moves on to it, so the chain is built without
// recursion. The reference stays valid because the list it points into gets no second element.
void Chain(Module& root, int depth) {
  Module* at = &root;
  for (int i = 0; i < depth; ++i) at = &at->subs.emplace_back();
}

// Freed level by level, a chain this deep overflows the stack of any build.
TEST(NestedListTest, MillionDeepChainIsFreedWithoutRecursion) {
  constexpr int kDepth = 1000000;
  {
    // The chain is dropped in three ways: by the destructor at the end of this scope, by clear,
    // and by move assignment further down. Each has to cope with a million levels.
    Module gone;
    Chain(gone, kDepth);
  }
  Module root;
  Chain(root, kDepth);
  root.subs.clear();
  EXPECT_TRUE(root.subs.empty());

  // The cleared list is filled again, which also shows that it can still be used after clear.
  Chain(root, kDepth);
  Module other;
  other.subs.emplace_back().name = "kept";
  root.subs = std::move(other.subs);  // the deep list it replaces is freed the same way
  ASSERT_EQ(root.subs.size(), 1u);
  EXPECT_EQ(root.subs[0].name, "kept");
  // Moving takes the elements out of the source and leaves it empty.
  EXPECT_TRUE(other.subs.empty());
}

}  // namespace
}  // namespace kyt::xml
