// Base classes: strings, lists, URIs, expressions, settings, references and locks.
#include <telengine/Configuration.h>
#include <telengine/DataBlock.h>
#include <telengine/Debug.h>
#include <telengine/Mutex.h>
#include <telengine/NamedList.h>
#include <telengine/Regexp.h>
#include <telengine/Semaphore.h>
#include <telengine/Thread.h>
#include <telengine/Time.h>
#include <telengine/TokenDict.h>
#include <testsupport/wait.h>
#include <telengine/URI.h>

#include <gtest/gtest.h>
#include <testsupport/temp_dir.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace TelEngine;

// Base 0 takes the radix from the prefix, so "0x1F" gives 31 and "010" gives 8, while base 10
// reads the same "010" as 10. Text that is empty, ends in other characters or does not fit an int
// returns the default, not a partial number: "12abc" gives 7.
TEST(String, ToIntegerBases)
{
    struct Case {
        const char* text;
        // Chosen to differ from the parsed value, so a row such as "0" with default -1 shows that
        // the number came from the text.
        int defvalue;
        int base;
        // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int, and
        // negating that literal would give a wider type.
        int expected;
    } cases[] = {
        {"600", -1, 0, 600},
        {"-5", -1, 0, -5},
        {"0x1F", -1, 0, 31},
        {"010", -1, 0, 8},
        {"010", -1, 10, 10},
        {"ff", -1, 16, 255},
        {"  42  ", -1, 0, 42},
        {"", -1, 0, -1},
        {"abc", 7, 0, 7},
        {"12abc", 7, 0, 7},
        {"99999999999", 3, 0, 3},
        {"0", -1, 0, 0},
        {"-2147483648", 0, 10, -2147483647 - 1},
        {"08", -1, 0, -1},
    };
    // With base 0 a leading zero means octal, so "08" stops at the 8 and yields the default -1.
    for (const Case& c : cases)
        EXPECT_EQ(String(c.text).toInteger(c.defvalue, c.base), c.expected) << "'" << c.text << "' base " << c.base;
}

// The word loops pass the opposite default, so a word that is not recognised fails the check
// instead of passing by luck.
TEST(String, BooleansAndText)
{
    for (const char* t : {"true", "yes", "on", "enable", "t", "1"})
        EXPECT_TRUE(String(t).toBoolean(false)) << t;
    for (const char* f : {"false", "no", "off", "disable", "f", "0"})
        EXPECT_FALSE(String(f).toBoolean(true)) << f;
    // A word that is neither true nor false returns the default, and so does an empty String.
    EXPECT_TRUE(String("maybe").toBoolean(true));
    EXPECT_FALSE(String().toBoolean(false));

    String s("Sip:User@Host");
    EXPECT_TRUE(s.startsWith("Sip:"));
    // The third argument makes the comparison ignore case; without it the lower-case prefix does
    // not match.
    EXPECT_TRUE(s.startsWith("sip:", false, true));
    EXPECT_FALSE(s.startsWith("sip:"));
    EXPECT_EQ(s.find('@'), 8);
    EXPECT_EQ(s.substr(4, 4), "User");
    // A negative offset counts from the end: the text has 13 characters, so -4 starts at index 9.
    EXPECT_EQ(s.substr(-4), "Host");
    // This changes the string in place, so the checks that depend on the capitals have to come
    // before it.
    s.toLower();
    EXPECT_EQ(s, "sip:user@host");
    String t("  padded\r\n");
    EXPECT_EQ(t.trimBlanks(), "padded");
    String n;
    // The stream operator appends the number as decimal text and the bool as a word, not as 1.
    n << "a" << 5 << ':' << true;
    EXPECT_EQ(n, "a5:true");
    EXPECT_EQ(String().printf("%s-%03d", "x", 7), "x-007");
    String copy(n);
    EXPECT_EQ(copy, n);
    // Both sides are plain char pointers, so this compares addresses and shows that the copy has a
    // buffer of its own.
    EXPECT_NE(copy.c_str(), n.c_str());
}

TEST(String, TrimBlanks)
{
    struct Case {
        // Held as std::string because a char pointer would lose what follows the NUL in the last
        // row.
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"  padded\r\n", "padded"},
        {"lead", "lead"},
        {"\t\tx", "x"},
        {"x \n", "x"},
        {" \r\n\t ", ""},
        {"", ""},
        {" a b ", "a b"},
        {std::string(" a\0b ", 5), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        // The length is passed explicitly so that the NUL counts as text: the last row has 5
        // characters and must keep 3 once its outer blanks are gone.
        String s(c.text.data(), int(c.text.size()));
        EXPECT_EQ(s.trimBlanks().str(), c.trimmed) << "'" << c.text << "'";
    }
}

// A chain of + extends its temporaries in place: the named operands stay as
// they were, texts with a NUL inside keep it, a null C string adds nothing.
TEST(String, Concatenation)
{
    const String user("alice");
    // Not const, so a + that extended its named left operand would still compile; the check at the
    // end would then show the change.
    String host("example.com");
    const String withNul("a\0b", 3);
    const char* none = nullptr;
    EXPECT_EQ("<sip:" + user + "@" + host + ">", "<sip:alice@example.com>");
    EXPECT_EQ(String(5) + " INVITE", "5 INVITE");
    EXPECT_EQ(user + none, "alice");
    EXPECT_EQ(none + user, "alice");
    // The same named operand stands at both ends, so changing it during the first + would also
    // spoil the tail.
    EXPECT_EQ(host + user + host, "example.comaliceexample.com");
    EXPECT_EQ((withNul + withNul).length(), 6u);
    // One character plus three makes four; the expected text needs its length given, or it would
    // end at the NUL.
    EXPECT_EQ((String("x") + withNul).str(), std::string("xa\0b", 4));
    // A NamedString joins a chain with its value alone; the name "n" adds nothing.
    EXPECT_EQ(NamedString("n", "v") + "w", "vw");
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(host, "example.com");
}

TEST(String, SplitAndList)
{
    // The false argument drops empty pieces, so the four comma-separated fields give three items.
    // The returned list belongs to the caller, who deletes it below.
    ObjList* parts = String("mulaw,alaw,,g729").split(',', false);
    ASSERT_EQ(parts->count(), 3u);
    EXPECT_EQ(parts->at(1)->toString(), "alaw");
    // The lookup goes by text, so a fresh String with the same content finds the stored item.
    ASSERT_NE(parts->find(String("g729")), nullptr);
    parts->remove(String("alaw"));
    EXPECT_EQ(parts->count(), 2u);
    // Removing "alaw" closes the gap: "g729" moves from index 2 to index 1.
    EXPECT_EQ(parts->at(1)->toString(), "g729");
    parts->insert(new String("first"));
    EXPECT_EQ(parts->at(0)->toString(), "first");
    int n = 0;
    // skipNull starts at the first node that holds an item and skipNext goes on to the next such
    // node, so empty nodes are not counted.
    for (ObjList* l = parts->skipNull(); l; l = l->skipNext())
        ++n;
    EXPECT_EQ(n, 3);
    delete parts;
}

TEST(NamedList, ParamsKeepOrderAndDuplicates)
{
    NamedList l("user.register");
    // addParam appends without looking for the name, so both "expires" entries stay, and it
    // returns the list for chaining.
    l.addParam("username", "1001").addParam("expires", "600").addParam("expires", "30");
    EXPECT_EQ(l.count(), 3u);
    // With duplicates a lookup reads the first one, here 600 and not 30.
    EXPECT_EQ(l.getIntValue("expires"), 600);
    // setParam replaces just the first match: 600 becomes 3600 while the 30 stays at index 2.
    l.setParam("expires", "3600");
    EXPECT_EQ(l.getIntValue("expires"), 3600);
    EXPECT_EQ(l.getParam(2u)->toString(), "30");
    // Unlike setParam, clearParam removes all the entries of that name, so the count falls from 3
    // to 1.
    l.clearParam("expires");
    EXPECT_EQ(l.count(), 1u);
    EXPECT_EQ(l.getValue("missing", "dflt"), std::string("dflt"));
    EXPECT_EQ(l.getValue("missing"), nullptr);
    // The index operator gives an empty string for a missing name where getValue gives a null
    // pointer, so it can be compared without a null check.
    EXPECT_EQ(l["missing"], "");
    // The false argument asks addParam to leave out an empty value, so "empty" never enters the
    // list.
    l.addParam("registered", "true").addParam("empty", "", false);
    EXPECT_TRUE(l.getBoolValue("registered"));
    EXPECT_FALSE(l.hasParam("empty"));
    EXPECT_EQ(l.getParam(0u)->name(), "username");

    NamedList src("x");
    src.addParam("osip_X-A", "1").addParam("other", "2").addParam("osip_X-B", "3");
    NamedList hdrs("h");
    // Parameters with the prefix are copied and lose it on the way: "osip_X-A" arrives as "X-A",
    // and "other" stays behind.
    hdrs.copySubParams(src, "osip_");
    ASSERT_EQ(hdrs.count(), 2u);
    EXPECT_EQ(hdrs.getValue("X-A"), std::string("1"));
    EXPECT_EQ(hdrs.getValue("X-B"), std::string("3"));
    NamedList some("s");
    // The names are separated by commas, and the blank after a comma is not taken as part of the
    // name.
    some.copyParams(src, "other, osip_X-B");
    EXPECT_EQ(some.count(), 2u);
    NamedList all(src);
    // Compared as text, a NamedList stands for its own name, which the copy takes over with the
    // parameters.
    EXPECT_EQ(all, "x");
    EXPECT_EQ(all.count(), 3u);

    // A null token ends the table. "noroute" is there twice: looked up by name it gives the first
    // value, 404, yet 604 still maps back to the name.
    static const TokenDict dict[] = {{"busy", 486}, {"noroute", 404}, {"noroute", 604}, {nullptr, 0}};
    l.setParam("reason", "busy");
    EXPECT_EQ(l.getIntValue("reason", dict, 0), 486);
    EXPECT_EQ(lookup("noroute", dict, 0), 404);
    // A text that is not a token is read as a number; when that fails too, as for "other", the
    // default is returned.
    EXPECT_EQ(lookup("17", dict, 0), 17);
    EXPECT_EQ(lookup("other", dict, 500), 500);
    EXPECT_STREQ(lookup(604, dict), "noroute");
    EXPECT_EQ(lookup(1, dict, "none"), std::string("none"));
}

// A list takes its nodes from blocks of its own (and plain nodes past them):
// every edit leaves the parameters a plain sequence of them would hold, and
// under ASan a node freed while still linked, or freed twice, is a fault.
namespace {
using Params = std::vector<std::pair<std::string, std::string>>;

// Returns the first match, as setParam changes the first parameter of a name.
Params::iterator findNamed(Params& model, const std::string& name)
{
    return std::find_if(model.begin(), model.end(), [&name](const auto& p) { return p.first == name; });
}

// Mirrors clearParam by dropping all entries of the name. remove_if only moves the kept entries to
// the front, so erase has to cut off the rest.
void eraseNamed(Params& model, const std::string& name)
{
    model.erase(std::remove_if(model.begin(), model.end(), [&name](const auto& p) { return p.first == name; }),
                model.end());
}
} // namespace

// Runs the 6 edits at 5 sizes, doing the same to the list and to a plain vector, then compares
// names, values and order. A new edit must change both sides alike.
TEST(NamedList, EditsAcrossNodeBlocksKeepTheSequence)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture and work on nothing but the two
        // arguments.
        void (*edit)(NamedList& list, Params& model);
    };
    const Case cases[] = {
        {"none", [](NamedList&, Params&) {}},
        {"first",
         [](NamedList& l, Params& m) {
             l.clearParam("p0");
             eraseNamed(m, "p0");
         }},
        {"middle and last",
         [](NamedList& l, Params& m) {
             // A copy and not a reference, because the entry it comes from is erased from the
             // model while the name is still in use.
             const std::string last = m.back().first;
             // With one parameter there is no "p1" and the last is "p0"; with two the last is "p1"
             // itself. Clearing a name that is no longer there must therefore do nothing.
             l.clearParam("p1").clearParam(last.c_str());
             eraseNamed(m, "p1");
             eraseNamed(m, last);
         }},
        {"replaced in place",
         [](NamedList& l, Params& m) {
             // The list takes over the new object and puts it where the old "p1" was. At size 1
             // there is no "p1", so it is appended, which the else branch of the model repeats.
             l.setParam(new NamedString("p1", "new"));
             l.setParam("p0", "again");
             if (auto it = findNamed(m, "p1"); it != m.end())
                 it->second = "new";
             else
                 m.emplace_back("p1", "new");
             if (auto it = findNamed(m, "p0"); it != m.end())
                 it->second = "again";
         }},
        {"cleared, then filled again",
         [](NamedList& l, Params& m) {
             l.clearParams();
             m.clear();
             for (int i = 0; i < 40; ++i) {
                 // Forty entries share seven names. "q3" comes from i = 3, 10, 17, 24, 31 and 38,
                 // so clearing it takes out six scattered entries and leaves 34.
                 const std::string name = "q" + std::to_string(i % 7);
                 l.addParam(name.c_str(), "v");
                 m.emplace_back(name, "v");
             }
             l.clearParam("q3");
             eraseNamed(m, "q3");
         }},
        {"every other removed, more added",
         [](NamedList& l, Params& m) {
             // The names are unique here, so each call removes one parameter. The model is left
             // alone until the loop ends, as its indices choose the names.
             for (size_t i = 0; i < m.size(); i += 2)
                 l.clearParam(m[i].first.c_str());
             Params left;
             for (size_t i = 1; i < m.size(); i += 2)
                 left.push_back(m[i]);
             m = left;
             // At size 90 the removal leaves 45 parameters, and these bring the list to 65.
             for (int i = 0; i < 20; ++i) {
                 l.addParam("more", std::to_string(i).c_str());
                 m.emplace_back("more", std::to_string(i));
             }
         }},
    };
    // Within the first block, across blocks, and past the last block.
    for (const int size : {1, 2, 17, 40, 90}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " parameters");
            NamedList list("x");
            Params model;
            for (int i = 0; i < size; ++i) {
                const std::string name = "p" + std::to_string(i);
                list.addParam(name.c_str(), std::to_string(i).c_str());
                model.emplace_back(name, std::to_string(i));
            }
            c.edit(list, model);
            // The braced list copies its first element too, so both passes walk a copy and check
            // that copying keeps the sequence.
            for (const NamedList& l : {list, NamedList(list)}) {
                Params seen;
                for (const ObjList* n = l.paramList().skipNull(); n; n = n->skipNext()) {
                    // The list stores plain objects; the cast relies on a parameter list holding
                    // nothing but NamedString items.
                    const auto* p = static_cast<const NamedString*>(n->get());
                    seen.emplace_back(p->name().str(), p->str());
                }
                EXPECT_EQ(seen, model);
                EXPECT_EQ(l.count(), model.size());
            }
            NamedList assigned("y");
            // Gives the target a parameter of its own, to show that assignment replaces the
            // content instead of adding to it.
            assigned.addParam("old", "1");
            assigned = list;
            EXPECT_EQ(assigned.count(), model.size());
            EXPECT_EQ(assigned.getParam("old"), nullptr);
        }
    }
}

// Nodes the caller keeps hold items like the list's own and survive every
// removal and the clearing of the list: under ASan a node deleted by the
// list would be a bad free, as these live on the stack.
TEST(ObjListTest, KeptNodesAreUnlinkedNeverDeleted)
{
    struct Case {
        const char* name;
        void (*edit)(ObjList& list);
        // The items left after the edit, in list order and joined by commas.
        const char* left;
    };
    const Case cases[] = {
        {"none", [](ObjList&) {}, "a,b,c,d"},
        {"head", [](ObjList& l) { l.remove(l.find(String("a"))->get()); }, "b,c,d"},
        {"kept middle", [](ObjList& l) { l.remove(l.find(String("b"))->get()); }, "a,c,d"},
        {"last", [](ObjList& l) { l.remove(l.find(String("d"))->get()); }, "a,b,c"},
        {"all, then more",
         [](ObjList& l) {
             // Each round removes the first remaining item, until skipNull finds no node that
             // holds one. The emptied list must still take new items at both ends.
             while (ObjList* first = l.skipNull())
                 first->remove();
             l.append(new String("e"));
             l.insert(new String("f"));
         },
         "f,e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the list, so the list is destroyed first, while the nodes it may still
        // link to exist.
        ObjList kept[3];
        ObjList list;
        // The third argument is the node that will hold the item, in place of one made by the
        // list.
        list.append(new String("a"), true, kept[0]);
        ObjList* tail = list.append(new String("b"), true, kept[1]);
        EXPECT_EQ(tail, &kept[1]);
        // append returns the node it filled, so the next append can go on from there.
        tail = tail->append(new String("c"), true, kept[2]);
        // No node is given here, so the list makes its own and both kinds stand in one chain.
        tail->append(new String("d"));
        c.edit(list);
        std::string left;
        for (ObjList* l = list.skipNull(); l; l = l->skipNext())
            left += (left.empty() ? "" : ",") + static_cast<String*>(l->get())->str();
        EXPECT_EQ(left, c.left);
        list.clear();
    }
}

TEST(DataBlock, AppendAndCut)
{
    const uint8_t pkt[] = {0x80, 0x00, 0x12, 0x34};
    DataBlock b(pkt, sizeof(pkt));
    b.append(pkt, 2);
    EXPECT_EQ(b.length(), 6u);
    // A positive count cuts from the front: of 6 bytes the last 2 stay, which are the appended
    // 0x80 and 0x00.
    b.cut(4);
    EXPECT_EQ(b.length(), 2u);
    EXPECT_EQ(b.at(0), 0x80);
    // An index past the end returns the second argument instead of reading outside the block.
    EXPECT_EQ(b.at(9, 7), 7);
    b.clear();
    EXPECT_TRUE(b.null());
    EXPECT_EQ(b.data(), nullptr);
}

namespace {

// What a URI text is parsed into.
struct UriParts {
    const char* text;
    const char* desc;
    const char* proto;
    const char* user;
    // Expected in lower case and without the square brackets of an IPv6 address.
    const char* host;
    // 0 stands for a missing port as well as for one that is out of range.
    int port;
    // Keeps its leading ';' or '?', so parameters and headers can be told apart.
    const char* extra;
};

// Both tables share these checks, so the trace adds the URI text to a failure. EXPECT is used so
// that one wrong part does not hide the others.
void expectParts(const UriParts& c)
{
    SCOPED_TRACE(c.text);
    URI u(c.text);
    EXPECT_EQ(u.getDescription(), c.desc);
    EXPECT_EQ(u.getProtocol(), c.proto);
    EXPECT_EQ(u.getUser(), c.user);
    EXPECT_EQ(u.getHost(), c.host);
    EXPECT_EQ(u.getPort(), c.port);
    EXPECT_EQ(u.getExtra(), c.extra);
}

} // namespace

TEST(URI, Parts)
{
    // What follows the closing '>' is not part of the URI, so ";tag=abc" leaves extra empty. The
    // password in "user:secret" is not part of the user, and 99999 exceeds the port range and
    // gives 0.
    const UriParts cases[] = {
        {"sip:1001@192.168.1.5:5065", "", "sip", "1001", "192.168.1.5", 5065, ""},
        {"\"Door 1\" <sip:1001@host.example;transport=udp>", "Door 1", "sip", "1001", "host.example", 0,
         ";transport=udp"},
        {"<sip:10.0.0.1:5060>;tag=abc", "", "sip", "", "10.0.0.1", 5060, ""},
        {"sip:user:secret@[::1]:5070", "", "sip", "user", "::1", 5070, ""},
        {"Bob <sip:bob@Example.COM?subject=x>", "Bob", "sip", "bob", "example.com", 0, "?subject=x"},
        {"sip:a@h:99999", "", "sip", "a", "h", 0, ""},
    };
    for (const UriParts& c : cases)
        expectParts(c);
    // Building from parts quotes the description and puts the address in angle brackets.
    URI built("sip", "1002", "10.1.1.1", 5060, "Hall");
    EXPECT_EQ(built, "\"Hall\" <sip:1002@10.1.1.1:5060>");
    EXPECT_EQ(built.getUser(), "1002");
    URI changed;
    changed = "sip:x@y";
    EXPECT_EQ(changed.getHost(), "y");
}

// Forms at the edges of the name-addr and addr-spec syntax.
TEST(URI, EdgeForms)
{
    // Unclosed forms still parse: a lone quote stays in the description, and without a ']' the
    // host keeps its '[' and runs up to the '>'. After a closed bracket, text other than a port is
    // dropped, so "[::1]x:5" has port 0.
    const UriParts cases[] = {
        // Escaped quotes stay as written; a '<' inside the quotes is the name's.
        {"\"J \\\"Rock\\\" R\" <sip:j@example.com;transport=udp>", "J \\\"Rock\\\" R", "sip", "j", "example.com", 0,
         ";transport=udp"},
        {"\"<sip:fake@x>\" <sip:real@h>", "<sip:fake@x>", "sip", "real", "h", 0, ""},
        {"\"open <sip:a@h>", "\"open", "sip", "a", "h", 0, ""},
        {" \"Ann\" <SIPS:Ann@[2001:DB8::1]:5071;lr> ", "Ann", "sips", "Ann", "2001:db8::1", 5071, ";lr"},
        {"<sip:u@h", "", "sip", "u", "h", 0, ""},
        {"<sip:[2001:db8::1>", "", "sip", "", "[2001:db8::1", 0, ""},
        {"sip:[::1]x:5", "", "sip", "", "::1", 0, ""},
        {"sip:alice@atlanta.com;maddr=239.255.255.1;ttl=15", "", "sip", "alice", "atlanta.com", 0,
         ";maddr=239.255.255.1;ttl=15"},
        {"sip:u@h?x@y", "", "sip", "u", "h", 0, "?x@y"},
        {"noscheme@h:1", "", "", "noscheme", "h", 1, ""},
        {"tel:+1-212-555-0101", "", "tel", "", "+1-212-555-0101", 0, ""},
        // Ports as String::toInteger reads them, 0 when out of range.
        {"sip:host:08080", "", "sip", "", "host", 8080, ""},
        {"sip:host:+5", "", "sip", "", "host", 5, ""},
        {"sip:host: 5", "", "sip", "", "host", 5, ""},
        {"sip:host:", "", "sip", "", "host", 0, ""},
        {"sip:host:123456", "", "sip", "", "host", 0, ""},
    };
    for (const UriParts& c : cases)
        expectParts(c);
    // Parsed again whenever the text changes, nothing kept from before.
    URI u("\"A\" <sip:a@h:5;x>");
    u = "sip:b@k";
    EXPECT_EQ(u.getDescription(), "");
    EXPECT_EQ(u.getUser(), "b");
    EXPECT_EQ(u.getPort(), 0);
    EXPECT_EQ(u.getExtra(), "");
}

TEST(Regexp, BasicSyntaxPatterns)
{
    // The Contact reduction used for REFER targets.
    Regexp contact("^[^<]*<\\([^>]*\\)>.*$");
    String c("\"Bob\" <sip:bob@10.0.0.2:5060>;expires=60");
    // A successful match leaves its groups in the String, where the two calls below read them.
    ASSERT_TRUE(c.matches(contact));
    EXPECT_EQ(c.matchString(1), "sip:bob@10.0.0.2:5060");
    EXPECT_EQ(c.replaceMatches("<\\1>"), "<sip:bob@10.0.0.2:5060>");
    String plain("sip:bob@host");
    EXPECT_FALSE(plain.matches(contact));
    // A failed match leaves no groups behind.
    EXPECT_EQ(plain.matchCount(), 0);

    // Basic syntax: + and | are plain characters, \{ \} are counts.
    Regexp plus("^a+b$");
    EXPECT_TRUE(plus.matches("a+b"));
    EXPECT_FALSE(plus.matches("aab"));
    // The count asks for exactly eleven digits; the second text has ten.
    Regexp digits("^[0-9]\\{11\\}$");
    EXPECT_TRUE(digits.matches("10010199999"));
    EXPECT_FALSE(digits.matches("1001019999"));
    // The second argument selects extended syntax, where parentheses and | work without
    // backslashes.
    Regexp ext("^(sip|sips):", true);
    EXPECT_TRUE(ext.matches("sips:x"));
    // The third argument makes the match ignore case.
    Regexp ci("^signal=", false, true);
    EXPECT_TRUE(ci.matches("SIGNAL=5"));

    // The count is opened and not closed, so the pattern cannot compile, and matching with it
    // simply returns false.
    Regexp bad("a\\{");
    EXPECT_FALSE(bad.compile());
    EXPECT_FALSE(bad.matches("a{"));
    // A new pattern replaces the failed one, and matches works without an explicit compile call.
    bad = "^ok$";
    EXPECT_TRUE(bad.matches("ok"));
}

// Gives each test a temporary directory and a file path inside it. The file does not exist until
// write or a save creates it.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without a directory.
        ASSERT_FALSE(m_dir.path().empty());
        m_file = m_dir.path("test.conf");
    }
    void write(const char* text)
    {
        FILE* f = fopen(m_file.c_str(), "w");
        // ASSERT returns from this helper alone, not from the test that called it, and needs the
        // helper to return void.
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        // Closing flushes the buffered text, so a Configuration opened afterwards reads all of it.
        fclose(f);
    }
    testsupport::TempDir m_dir{"telengine-conf"};
    std::string m_file;
};

TEST_F(ConfigFile, TypedLookupsWithDefaults)
{
    write("; comment\n[general]\nrealm = FUMF_O\nmaxforwards=20\nnat=off\nbuffer=0x400\n"
          "bad=12x\n\n# another\n[client]\ndevice=alsa/hw\n[empty]\n");
    // The constructor loads the file, so lookups need no separate load call.
    Configuration cfg(m_file.c_str());
    // "empty" counts as a section although it has no keys.
    EXPECT_EQ(cfg.sections(), 3u);
    EXPECT_EQ(cfg.getSection(1)->toString(), "client");
    EXPECT_STREQ(cfg.getValue("general", "realm"), "FUMF_O");
    EXPECT_EQ(cfg.getIntValue("general", "maxforwards", 70), 20);
    EXPECT_EQ(cfg.getIntValue("general", "buffer", 0), 1024);
    // "12x" is not a whole number, so the default is returned just as for a missing key.
    EXPECT_EQ(cfg.getIntValue("general", "bad", 5), 5);
    EXPECT_EQ(cfg.getIntValue("general", "missing", 5), 5);
    EXPECT_FALSE(cfg.getBoolValue("general", "nat", true));
    EXPECT_TRUE(cfg.getBoolValue("nosection", "nat", true));
    EXPECT_STREQ(cfg.getValue("client", "device", "alsa/default"), "alsa/hw");
    EXPECT_NE(cfg.getSection("empty"), nullptr);

    cfg.setValue("client", "device", "dsp");
    // Setting a value in an unknown section creates the section.
    cfg.setValue("new", "count", 3);
    ASSERT_TRUE(cfg.save());
    // A second object reads the file anew, so its values show what save wrote and not what the
    // first one holds in memory.
    Configuration again(m_file.c_str());
    EXPECT_STREQ(again.getValue("client", "device"), "dsp");
    EXPECT_EQ(again.getIntValue("new", "count"), 3);
}

TEST_F(ConfigFile, EmptyAndMissing)
{
    // Without a file name the lookups still answer with their defaults, but there is nothing to
    // load from or save to.
    Configuration none;
    EXPECT_EQ(none.sections(), 0u);
    EXPECT_EQ(none.getIntValue("registrar", "expires_def", 600), 600);
    EXPECT_FALSE(none.load());
    EXPECT_FALSE(none.save());
    Configuration missing(m_dir.path("nothere.conf").c_str());
    EXPECT_EQ(missing.sections(), 0u);
}

namespace {
// Atomic because the last reference may be dropped on any thread; the test resets it before use.
std::atomic<int> s_destroyed(0);

class Counted : public RefObject {
protected:
    void destroyed() override { ++s_destroyed; }
};
} // namespace

TEST(RefObject, LifetimeAcrossThreads)
{
    s_destroyed = 0;
    // A new object starts with one reference, which belongs to the test until it calls deref
    // below.
    Counted* obj = new Counted;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([obj] {
            // Eight threads make 80000 balanced pairs. The test's own reference keeps the count
            // above zero meanwhile, so ref must succeed.
            for (int i = 0; i < 10000; ++i) {
                ASSERT_TRUE(obj->ref());
                obj->deref();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(obj->refcount(), 1);
    EXPECT_EQ(s_destroyed, 0);
    {
        RefPointer<Counted> p(obj);
        EXPECT_EQ(obj->refcount(), 2);
        // Gives up the test's reference and leaves the pointer as sole owner; the object goes when
        // the block ends, so obj must not be used after that.
        obj->deref();
    }
    EXPECT_EQ(s_destroyed, 1);
}

TEST(Locks, TimedMutexAndSemaphore)
{
    Mutex m(false, "test");
    ASSERT_TRUE(m.lock());
    // Starts as true, so only a lock attempt that fails can turn it to false.
    std::atomic<bool> got(true);
    std::thread other([&] {
        uint64_t start = Time::now();
        // The wait is in microseconds: 20 ms, checked against a lower limit of 15 ms to allow for
        // coarse timers.
        got = m.lock(20000);
        EXPECT_GE(Time::now() - start, 15000u);
    });
    // Joined before the unlock, so the mutex stays held for the whole wait of the other thread.
    other.join();
    EXPECT_FALSE(got);
    m.unlock();

    Mutex rec(true);
    ASSERT_TRUE(rec.lock());
    // A wait of 0 only tries. It succeeds because this thread already owns the recursive mutex,
    // and each lock needs its own unlock.
    EXPECT_TRUE(rec.lock(0));
    rec.unlock();
    rec.unlock();
    {
        Lock lck(rec, 0);
        EXPECT_EQ(lck.locked(), &rec);
    }

    // The maximum is 1 and the count starts at 0, so the first try has nothing to take.
    Semaphore sem(1, "sem", 0);
    EXPECT_FALSE(sem.lock(0));
    std::thread poster([&] {
        Thread::msleep(10);
        sem.unlock();
    });
    // The long limit only bounds a hang. If the poster runs first, the semaphore keeps its post
    // and this returns at once.
    EXPECT_TRUE(sem.lock(60000000));
    poster.join();
    sem.unlock();
    sem.unlock(); // capped at the maximum of 1
    EXPECT_TRUE(sem.lock(0));
    EXPECT_FALSE(sem.lock(0));
}

namespace {

// Kept outside the wake-ups, so the counts can still be read after a wake-up has been freed.
struct Tally {
    std::atomic<int> delivered{0};
    std::atomic<int> freed{0};
};

// Counts its deliveries; given a mutex and a second wake-up, it requests
// that one from within its delivery, holding that mutex.
class CountingWakeup : public Wakeup {
public:
    // Takes no reference to the chained wake-up, so the caller must keep that one alive until this
    // one has been delivered.
    explicit CountingWakeup(Tally& tally, Mutex* relock = nullptr, Wakeup* chained = nullptr)
        : m_tally(tally), m_relock(relock), m_chained(chained)
    {}
    ~CountingWakeup() override { ++m_tally.freed; }

protected:
    void deliver() override
    {
        ++m_tally.delivered;
        if (!m_chained)
            return;
        // While this lock is held the chained request is held back in turn, and is due when the
        // lock goes at the end of the method.
        Lock lock(m_relock);
        m_chained->request();
    }

private:
    Tally& m_tally;
    Mutex* m_relock;
    Wakeup* m_chained;
};

} // namespace

// Requested while the thread holds Mutexes (each level of a recursive one
// counts), a wake-up is delivered once, right after the last is released.
TEST(Wakeup, HeldBackUntilTheLastMutexIsReleased)
{
    Mutex outer(false, "outer");
    Mutex inner(true, "inner");
    Tally tally;
    CountingWakeup* w = new CountingWakeup(tally);
    // No Mutex is held, so the delivery happens inside the call.
    w->request();
    EXPECT_EQ(tally.delivered, 1);
    {
        Lock a(outer);
        {
            Lock b(inner);
            Lock c(inner);
            w->request();
            // Requests made while one is pending merge into it: the three in this block raise the
            // count just from 1 to 2.
            w->request();
        }
        // Both levels of the inner mutex are free again, but the outer one still holds the
        // delivery back.
        EXPECT_EQ(tally.delivered, 1);
        EXPECT_EQ(w->refcount(), 2); // one for the thread holding it back
        w->request();
    }
    EXPECT_EQ(tally.delivered, 2);
    EXPECT_EQ(w->refcount(), 1);
    // A lock taken with a time limit holds wake-ups back like any other once it is got.
    ASSERT_TRUE(inner.lock(1000));
    w->request();
    EXPECT_EQ(tally.delivered, 2);
    inner.unlock();
    EXPECT_EQ(tally.delivered, 3);
    w->deref();
    EXPECT_EQ(tally.freed, 1);
}

// A lock that was not got holds nothing back; another thread's locks hold
// back only that thread's requests.
TEST(Wakeup, OnlyTheRequestingThreadsLocksCount)
{
    Mutex m(false, "held elsewhere");
    Tally tally;
    CountingWakeup* w = new CountingWakeup(tally);
    // 1 means the holder has the mutex and a request pending; 2 lets it finish.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        Lock lock(m);
        w->request();
        stage = 1;
        EXPECT_TRUE(testsupport::waitUntil([&] { return stage == 2; }, std::chrono::seconds(10)));
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return stage == 1; }, std::chrono::seconds(10)));
    {
        // The holder keeps the mutex until stage 2, so both the plain try and the 1 ms wait fail.
        Lock tried(m, 0);
        Lock waited(m, 1000);
        EXPECT_FALSE(tried.locked() || waited.locked());
        // This thread holds nothing and gets its delivery at once, although the same wake-up is
        // still pending for the holder.
        w->request();
        EXPECT_EQ(tally.delivered, 1);
    }
    stage = 2;
    // The holder releases the mutex as its function ends, and its own delivery follows, making
    // two.
    holder.join();
    EXPECT_EQ(tally.delivered, 2);
    w->deref();
}

// Nothing held back is lost: not past the most one thread holds back, not
// one requested by a delivery, and one its owner let go of lives until it is
// delivered; disarmed, it delivers nothing.
TEST(Wakeup, EveryRequestIsDeliveredUnlessDisarmed)
{
    Mutex outer(false, "outer");
    Mutex relock(false, "relock");
    Tally many, chained, chaining, released, disarmed;
    std::vector<CountingWakeup*> crowd;
    for (int i = 0; i < 12; ++i)
        crowd.push_back(new CountingWakeup(many));
    CountingWakeup* second = new CountingWakeup(chained);
    CountingWakeup* first = new CountingWakeup(chaining, &relock, second);
    CountingWakeup* orphan = new CountingWakeup(released);
    CountingWakeup* off = new CountingWakeup(disarmed);
    {
        Lock lock(outer);
        first->request();
        orphan->request();
        // Gives up the test's reference while the request is pending; the reference of the holding
        // thread keeps the object until it is delivered.
        orphan->deref();
        off->request();
        // Comes after the request, so disarming must also cancel a delivery that is already
        // pending.
        off->disarm();
        for (CountingWakeup* w : crowd)
            w->request();
        EXPECT_EQ(released.freed, 0);
    }
    EXPECT_EQ(many.delivered, 12);
    EXPECT_EQ(chaining.delivered, 1);
    // Requested from within the delivery of the first, so the release has to handle wake-ups that
    // arrive while it is delivering.
    EXPECT_EQ(chained.delivered, 1);
    EXPECT_EQ(released.delivered, 1);
    EXPECT_EQ(released.freed, 1);
    EXPECT_EQ(disarmed.delivered, 0);
    off->request();
    EXPECT_EQ(disarmed.delivered, 0);
    // The orphan is missing from these calls because its reference was already given up above.
    for (CountingWakeup* w : crowd)
        w->deref();
    first->deref();
    second->deref();
    off->deref();
    EXPECT_EQ(many.freed, 12);
}

namespace {
class Worker : public Thread {
public:
    Worker(std::atomic<int>& state) : Thread("worker test thread"), m_state(state) {}
    void run() override
    {
        m_state = 1;
        for (;;) {
            // The loop has no exit of its own: check ends the thread here once it has been
            // cancelled.
            Thread::check();
            Thread::idle();
        }
    }
    void cleanup() override
    {
        // The name shows that cleanup still runs on the worker thread itself.
        EXPECT_STREQ(Thread::currentName(), "worker test thread");
        m_state = 2;
    }

private:
    std::atomic<int>& m_state;
};
} // namespace

TEST(ThreadTest, CancelRunsCleanupAndDeletes)
{
    std::atomic<int> state(0);
    Worker* w = new Worker(state);
    // Read before startup, so a running worker shows up as one more.
    int before = Thread::count();
    ASSERT_TRUE(w->startup());
    EXPECT_FALSE(w->startup());
    ASSERT_TRUE(testsupport::waitUntil([&] { return state != 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(Thread::count(), before + 1);
    w->cancel();
    // Cancelling only asks the thread to end. Waiting for the count as well as for cleanup keeps
    // state alive until the worker has stopped using it; w must not be touched any more.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return state == 2 && Thread::count() == before; }, std::chrono::seconds(60)));
    // The test runs on a thread that Thread did not start, so there is no current object and
    // nothing to cancel.
    EXPECT_EQ(Thread::current(), nullptr);
    EXPECT_FALSE(Thread::check(false));
}

namespace {
std::vector<std::string> s_lines;
void captureLine(const char* line, int)
{
    s_lines.push_back(line);
}

class Enabler : public DebugEnabler {
public:
    Enabler() { debugName("ChanHandler"); }
};
} // namespace

TEST(DebugTest, LevelsEnablersAndOutput)
{
    setDebugOutput(captureLine);
    yateDebugLevel(4);
    EXPECT_EQ(debugLevel(), 4);
    // DebugWarn lies above the global level of 4, so this line is dropped.
    Debug(DebugWarn, "hidden %d", 1);
    Debug("ZarqDoorClient", 1, "login status:%d", 1);
    Enabler e;
    Debug(&e, 9, "rcv stus:%s", "outgoing");
    // The enabler's own level decides from here on, which lets level 9 through while the global
    // level is still 4.
    e.debugLevel(9);
    Debug(&e, 9, "rcv stus:%s", "incoming");
    e.debugEnabled(false);
    Debug(&e, 1, "off");
    Output("Initializing module %s", "SIP Channel");
    Enabler chained;
    chained.debugChain(&e);
    // A chained enabler takes its level from the one it is chained to.
    EXPECT_EQ(chained.debugLevel(), 9);
    // Without an argument this ends the chain and takes over the global level.
    chained.debugCopy();
    EXPECT_EQ(chained.debugLevel(), 4);
    yateDebugLevel(20);
    EXPECT_EQ(debugLevel(), DebugMax);
    // The next test writes at DebugWarn and needs the global level to let it through.
    yateDebugLevel(DebugWarn);
    // The capture is removed before the ASSERT, which could otherwise leave it installed for later
    // tests.
    setDebugOutput(nullptr);
    ASSERT_EQ(s_lines.size(), 3u);
    EXPECT_EQ(s_lines[0], "<ZarqDoorClient:TEST> login status:1");
    EXPECT_EQ(s_lines[1], "<ChanHandler:ALL> rcv stus:incoming");
    EXPECT_EQ(s_lines[2], "Initializing module SIP Channel");
}

// A line is written whole whatever its length, without its own line ends.
TEST(DebugTest, LinesOfAnyLengthAreWrittenWholeWithoutLineEnds)
{
    const std::string longText(3000, 'x');
    // The prefix has 12 characters, so 500 more fill a line to exactly 512; the row that drops one
    // character gives 511.
    const std::string edge(512 - std::string("<Edge:WARN> ").size(), 'y');
    struct Case {
        // Some rows capture the local strings by reference, which a plain function pointer could
        // not do.
        std::function<void()> write;
        std::string line;
    };
    const Case cases[] = {
        {[] { Output("Received Method is '%s'\r\n", "INVITE"); }, "Received Method is 'INVITE'"},
        {[&] { Output("%s", longText.c_str()); }, longText},
        {[&] { Debug("Long", DebugWarn, "%s\n", longText.c_str()); }, "<Long:WARN> " + longText},
        {[&] { Debug("Edge", DebugWarn, "%s", edge.c_str()); }, "<Edge:WARN> " + edge},
        {[&] { Debug("Edge", DebugWarn, "%s", edge.substr(1).c_str()); }, "<Edge:WARN> " + edge.substr(1)},
        {[] { Debug(DebugWarn, "\n"); }, "<WARN> "},
        {[] { Output("%s", ""); }, ""},
    };
    setDebugOutput(captureLine);
    for (const Case& c : cases) {
        s_lines.clear();
        c.write();
        // An empty text still has to produce one line, and a long one must not be split into
        // several.
        ASSERT_EQ(s_lines.size(), 1u);
        EXPECT_EQ(s_lines[0], c.line);
    }
    setDebugOutput(nullptr);
    s_lines.clear();
}
