// The XML document interface: a table of documents for the parser, and every
// document the writer makes checked by xmllint and parsed alike by libxml2.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LocalSettings.h"
#include "XmlNode.h"

namespace {

std::string Text(const XMLNode& node)
{
    // A std::string must not be built from null, and the marker keeps "no text" apart from real
    // text in failure messages.
    const char* text = node.getText();
    return text ? text : "(none)";
}

struct ParseCase {
    const char* label;
    const char* text;
    // The number the parser must report: 0 for success, 1 for a missing end tag with the tree
    // still returned, and 2 to 7 for errors that return an empty node.
    int result;
    // A path of lookups from the document node: "name" or "name#n" for the n-th
    // child of that name, "@n" for the child at position n; then what to check.
    std::vector<const char*> path;
    const char* expectedName; // name of the node reached (null: empty node)
    const char* expectedText; // its text, "(none)" when it has none
};

// Steps down one lookup at a time. Nothing is tested on the way, because a lookup on an empty node
// gives another empty node and a failed step simply carries through to the end.
XMLNode Walk(XMLNode node, const std::vector<const char*>& path)
{
    for (const char* step : path) {
        std::string s = step;
        if (s[0] == '@') {
            // Skips the "@", so "@1" asks for position 1 among the children of all names.
            node = node.getChildNode(std::atoi(s.c_str() + 1));
        } else if (s.find('#') != std::string::npos) {
            // For "i#2" the name is "i" and the number 2, counted from 0, so the third match is
            // meant.
            node = node.getChildNode(s.substr(0, s.find('#')).c_str(), std::atoi(s.c_str() + s.find('#') + 1));
        } else {
            node = node.getChildNode(step);
        }
    }
    return node;
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, YieldsTheDocumentShape)
{
    const ParseCase& c = GetParam();
    // A value that is no result code, so a parser that forgets to store one is noticed even on
    // success.
    int result = -1;
    XMLNode doc = XMLNode::parseString(c.text, &result);
    EXPECT_EQ(c.result, result);
    XMLNode node = Walk(doc, c.path);
    if (!c.expectedName) {
        EXPECT_TRUE(node.isEmpty());
        // Chained lookups on an empty node must stay harmless, so callers can test just the final
        // result.
        EXPECT_TRUE(node.getChildNode("anything").getChildNode(0).isEmpty());
        EXPECT_EQ(nullptr, node.getText());
        return;
    }
    ASSERT_FALSE(node.isEmpty());
    EXPECT_STREQ(c.expectedName, node.getName());
    EXPECT_EQ(c.expectedText, Text(node));
}

const char* kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

INSTANTIATE_TEST_SUITE_P(
    Documents, ParseTable,
    ::testing::Values(
        ParseCase{"declaration is the document node",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><A>1</A></Root>",
                  0,
                  {},
                  "xml",
                  "(none)"},
        ParseCase{"root below the declaration by name without case",
                  "<?xml version=\"1.0\"?><Root><A>1</A></Root>",
                  0,
                  {"ROOT", "a"},
                  "A",
                  "1"},
        ParseCase{"without declaration the root is the document node", "<Root><A>1</A></Root>", 0, {"A"}, "A", "1"},
        ParseCase{"byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><R><v>x</v></R>", 0, {"R", "v"}, "v", "x"},
        ParseCase{
            "entities", "<r><t>&lt;&amp;&gt;&quot;&apos;&#65;&#x4E2D;</t></r>", 0, {"t"}, "t", "<&>\"'A\xE4\xB8\xAD"},
        ParseCase{"n-th child of a name", "<r><i>0</i><I>1</I><i>2</i></r>", 0, {"i#2"}, "i", "2"},
        ParseCase{"child at a position", "<r><i>0</i><I>1</I><i>2</i></r>", 0, {"@1"}, "I", "1"},
        ParseCase{"past the last child", "<r><i>0</i></r>", 0, {"i#1"}, nullptr, nullptr},
        ParseCase{"self-closed element has no text", "<r><e/><f></f></r>", 0, {"e"}, "e", "(none)"},
        ParseCase{"empty element has no text", "<r><e/><f></f></r>", 0, {"f"}, "f", "(none)"},
        ParseCase{"deep nesting", "<a><b><c><d><e>deep</e></d></c></b></a>", 0, {"b", "c", "d", "e"}, "e", "deep"},
        ParseCase{"white space around texts and between elements",
                  "<?xml version=\"1.0\"?>\n<r>\n  <v>  spaced out  </v>\n</r>\n",
                  0,
                  {"r", "v"},
                  "v",
                  "spaced out"},
        ParseCase{"comments, instructions, doctype and CDATA",
                  "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x \"y\">]><!-- c --><r><?pi x?><v><![CDATA[<raw & "
                  "text>]]></v></r>",
                  0,
                  {"r", "v"},
                  "v",
                  "<raw & text>"},
        ParseCase{"first text of mixed content", "<r>one<b/>two</r>", 0, {}, "r", "one"},
        ParseCase{"missing end tag still yields the tree", "<r><v>1</v>", 1, {"v"}, "v", "1"},
        ParseCase{"missing end tag below a declaration", "<?xml version=\"1.0\"?><r><v>1", 1, {"r", "v"}, "v", "1"},
        ParseCase{"empty text", "  \n", 2, {}, nullptr, nullptr},
        ParseCase{"unmatched end tag", "<r><v>1</w></r>", 3, {}, nullptr, nullptr},
        ParseCase{"unterminated tag", "<r><v", 4, {}, nullptr, nullptr},
        ParseCase{"unquoted attribute", "<r a=1/>", 5, {}, nullptr, nullptr},
        ParseCase{"unknown entity", "<r>&nbsp;</r>", 6, {}, nullptr, nullptr},
        ParseCase{"bare ampersand", "<r>a & b</r>", 6, {}, nullptr, nullptr},
        ParseCase{"text after the root", "<r/>tail", 7, {}, nullptr, nullptr},
        ParseCase{"lookup on nothing", "<r/>", 0, {"x", "y", "@0"}, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
        // GoogleTest accepts letters, digits and underscores in these names, so "byte-order mark"
        // becomes "byte_order_mark". Labels must still differ after this change, since duplicate
        // names are refused.
        std::string name;
        for (const char* p = info.param.label; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(XmlParse, AttributesAndLookupsByAttribute)
{
    XMLNode doc = XMLNode::parseString(
        "<List><Item id=\"a\" kind='x &amp; y'>1</Item><item ID=\"B\">2</item><Item id=\"AbC\">3</Item></List>");
    ASSERT_FALSE(doc.isEmpty());
    EXPECT_EQ(3, doc.nChildNode());
    EXPECT_EQ(3, doc.nChildNode("ITEM"));
    XMLNode first = doc.getChildNode("item");
    EXPECT_EQ(2, first.nAttribute());
    // Attributes keep their order in the text and are counted from 0.
    EXPECT_STREQ("kind", first.getAttributeName(1));
    EXPECT_STREQ("x & y", first.getAttribute("kind"));
    EXPECT_EQ(nullptr, first.getAttribute("missing"));
    // The value is compared without case as well: "abc" finds "AbC", the third item.
    EXPECT_EQ("3", Text(doc.getChildNodeWithAttribute("item", "id", "abc")));
    EXPECT_TRUE(doc.getChildNodeWithAttribute("item", "id", "zzz").isEmpty());
}

TEST(XmlParse, SeveralRootsStayBelowAnUnnamedTop)
{
    XMLNode doc = XMLNode::parseString("<a/><b>2</b>");
    ASSERT_FALSE(doc.isEmpty());
    // With a single root that element would be the document node. Two roots need a node above
    // them, and it has no name.
    EXPECT_EQ(nullptr, doc.getName());
    EXPECT_EQ(2, doc.nChildNode());
    EXPECT_EQ("2", Text(doc.getChildNode("b")));
}

TEST(XmlParse, CopiesShareTheTree)
{
    // Declared outside the block so that it outlives the document it is taken from.
    XMLNode child;
    {
        XMLNode doc = XMLNode::parseString("<r><v>kept</v></r>");
        child = doc.getChildNode("v");
    }
    EXPECT_EQ("kept", Text(child)); // the tree lives with its last copy
}

// ---- deep trees ----------------------------------------------------------------

const int kDeepLevels = 100000;

// Runs `work` on a thread with a 256 KB stack: far less than a recursive walk
// of kDeepLevels nodes needs.
void OnSmallStack(const std::function<void()>& work)
{
    pthread_attr_t attributes;
    ASSERT_EQ(0, pthread_attr_init(&attributes));
    // Spread over 100000 levels, 262144 bytes leave under three bytes a level, so even the
    // smallest recursive call for each node would overflow.
    ASSERT_EQ(0, pthread_attr_setstacksize(&attributes, 256 * 1024));
    pthread_t thread;
    // A lambda that captures nothing converts to the plain function pointer that pthread_create
    // needs. The work therefore travels through the void pointer.
    auto run = [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
    };
    ASSERT_EQ(0, pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)));
    // The work refers to the caller's variables, so this must wait for the thread before they go
    // out of scope.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

std::string Repeated(const std::string& part, int times)
{
    std::string out;
    out.reserve(part.size() * size_t(times));
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

TEST(XmlTree, DeepTreesAreParsedWrittenAndFreedOnASmallStack)
{
    const std::string nested = Repeated("<a>", kDeepLevels) + "bottom" + Repeated("</a>", kDeepLevels);
    const std::string document = "<?xml version=\"1.0\"?><Deep>" + nested + "</Deep>";
    struct Case {
        const char* label;
        std::string text;
        int result;
    } cases[] = {
        {"whole", document, eXMLErrorNone},
        {"end tags missing", "<Deep>" + Repeated("<a>", kDeepLevels), eXMLErrorMissingEndTag},
        {"refused at its end", "<Deep>" + nested + "</b>", eXMLErrorUnmatchedEndTag},
    };
    // The three cases end differently: a full tree, a tree closed early with an error, and a tree
    // thrown away at the last tag. The last one makes the parser itself free 100000 levels.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OnSmallStack([&] {
            int result = -1;
            // The document lives inside the lambda, so its tree is freed on the small stack too. A
            // recursive destructor would crash the test here.
            XMLNode doc = XMLNode::parseString(c.text.c_str(), &result);
            EXPECT_EQ(c.result, result);
            if (c.result == eXMLErrorNone) {
                EXPECT_EQ(document, doc.createXMLString());
            }
        });
    }
    OnSmallStack([&] {
        XMLNode built = XMLNode::createElement("Deep");
        // A second handle on the same tree. It moves down one level in each round while `built`
        // keeps the top.
        XMLNode at = built;
        for (int i = 0; i < kDeepLevels; ++i)
            at = at.addChild("a");
        at.setText("bottom");
        EXPECT_EQ("bottom", Text(at));
        EXPECT_EQ("<Deep>" + nested + "</Deep>", built.createXMLString());
    });
}

// ---- writer ------------------------------------------------------------------

XMLNode SampleDocument()
{
    XMLNode doc = XMLNode::createDeclaration();
    XMLNode root = doc.addChild("Root");
    // The attribute holds all five characters that need escaping, and the text below does too.
    root.addAttribute("mark", "\"q\" & 'a' <b>");
    root.addChild("Text").setText("a<b>&c\"d'e");
    root.addChild("Empty");
    XMLNode list = root.addChild("List");
    for (int i = 0; i < 3; ++i)
        list.addChild("Item").setText(std::to_string(i).c_str());
    // Two Chinese characters as UTF-8 bytes, which the writer must pass through unchanged.
    root.addChild("Utf8").setText("\xE4\xB8\xAD\xE6\x96\x87");
    return doc;
}

TEST(XmlWrite, OneLineWithTheFiveEscapes)
{
    // An element without text or children is written in the short form, as <Empty/>, and no white
    // space is put between elements.
    EXPECT_EQ(
        std::string(kDecl) +
            "<Root mark=\"&quot;q&quot; &amp; &apos;a&apos; &lt;b&gt;\"><Text>a&lt;b&gt;&amp;c&quot;d&apos;e</Text>"
            "<Empty/><List><Item>0</Item><Item>1</Item><Item>2</Item></List><Utf8>\xE4\xB8\xAD\xE6\x96\x87</Utf8>"
            "</Root>",
        SampleDocument().createXMLString());
    // False leaves the encoding out of the declaration.
    XMLNode versionOnly = XMLNode::createDeclaration(false);
    versionOnly.addChild("E").setText("1");
    EXPECT_EQ("<?xml version=\"1.0\"?><E>1</E>", versionOnly.createXMLString());
}

std::string TempPath(const char* name)
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array. Each
    // call makes a new folder, so files of the same name don't collide.
    char folder[] = "/tmp/wvc-xml-XXXXXX";
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_NE(nullptr, mkdtemp(folder));
    return std::string(folder) + "/" + name;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(XmlWrite, FilesStartWithTheByteOrderMark)
{
    const std::string withDeclaration = TempPath("a.xml");
    ASSERT_EQ(eXMLFileOk, SampleDocument().writeToFile(withDeclaration.c_str()));
    EXPECT_EQ("\xEF\xBB\xBF" + SampleDocument().createXMLString(), ReadFile(withDeclaration));

    const std::string plain = TempPath("b.xml");
    // An element without a declaration of its own gets one in the file, followed by a line break.
    // A document that has one is written as it is, after the byte-order mark.
    XMLNode element = XMLNode::createElement("Only");
    element.setText("1");
    ASSERT_EQ(eXMLFileOk, element.writeToFile(plain.c_str()));
    EXPECT_EQ("\xEF\xBB\xBF" + std::string(kDecl) + "\n<Only>1</Only>", ReadFile(plain));

    EXPECT_EQ(eXMLFileNotOpened, element.writeToFile("/nonexistent-folder/x.xml"));
    int result = -1;
    XMLNode back = XMLNode::parseFile(plain.c_str(), &result);
    EXPECT_EQ(eXMLErrorNone, result);
    // The written declaration is now the document node, so the element is found below it and is no
    // longer the top.
    EXPECT_EQ("1", Text(back.getChildNode("Only")));
    EXPECT_TRUE(XMLNode::parseFile("/nonexistent-folder/x.xml", &result).isEmpty());
    EXPECT_EQ(eXMLErrorFileNotFound, result);
}

// Element by element, libxml2's reading of a text must equal ours.
void ExpectSameTree(xmlNodePtr theirs, const XMLNode& ours, const std::string& where)
{
    // In a recursive function ASSERT leaves just this level; the callers go on with the next
    // sibling. Recursion is fine here, as the trees compared are shallow.
    ASSERT_STREQ(reinterpret_cast<const char*>(theirs->name), ours.getName()) << where;
    // Serves as the index into our attributes and, after the loop, as the count libxml2 found.
    int i = 0;
    for (xmlAttrPtr a = theirs->properties; a; a = a->next, ++i) {
        // The value comes back as a new string with entities resolved. It belongs to the caller
        // and needs xmlFree.
        xmlChar* value = xmlNodeListGetString(theirs->doc, a->children, 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(a->name), ours.getAttributeName(i)) << where;
        EXPECT_STREQ(reinterpret_cast<const char*>(value), ours.getAttributeValue(i)) << where;
        xmlFree(value);
    }
    EXPECT_EQ(i, ours.nAttribute()) << where;
    // libxml2 may hold text in several nodes, so the pieces are joined first. Our side gives the
    // first text, so the two agree for elements whose text is not split by children.
    std::string text;
    int children = 0;
    for (xmlNodePtr c = theirs->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE)
            text += reinterpret_cast<const char*>(c->content);
        // Comments and texts are passed over, so `children` counts elements alone and fits the
        // positions used by getChildNode.
        if (c->type != XML_ELEMENT_NODE)
            continue;
        ExpectSameTree(c, ours.getChildNode(children), where + "/" + reinterpret_cast<const char*>(c->name));
        ++children;
    }
    EXPECT_EQ(children, ours.nChildNode()) << where;
    EXPECT_EQ(text.empty() ? "(none)" : text, Text(ours)) << where;
}

int RunXmllint(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // execl returns only if it fails. The cast matters because the end of a variable argument
        // list must be a real null pointer.
        execl(XMLLINT_PATH, "xmllint", "--noout", path.c_str(), static_cast<char*>(nullptr));
        // Ends the forked copy at once, without the parent's exit handlers or a second flush of
        // its output. 127 then shows up as a failed check.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A process ended by a signal has no exit code, so it is reported as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(XmlWrite, WrittenDocumentsAreWellFormedAndReadAlikeByLibxml2)
{
    XMLNode versionOnly = XMLNode::createDeclaration(false);
    XMLNode mouse = versionOnly.addChild("MouseEvent");
    mouse.addChild("WndIndex").setText("3");
    mouse.addChild("Type").setText("<&>");
    XMLNode deep = XMLNode::createDeclaration();
    XMLNode at = deep.addChild("L0");
    // Together with L0 this makes 40 levels, L0 to L39, with the text in the innermost.
    for (int i = 1; i < 40; ++i)
        at = at.addChild(("L" + std::to_string(i)).c_str());
    at.setText("bottom");
    // The path mixes UTF-8 characters with an ampersand, so the settings document needs both
    // correct encoding and escaping.
    const LocalSettings settings("C:\\users\\\xE5\xBC\xA0\xE4\xB8\x89 & co");

    const std::vector<std::pair<const char*, XMLNode>> documents = {
        {"sample", SampleDocument()},
        {"version only", versionOnly},
        {"deep", deep},
        {"settings", settings.BuildDocumentNode("key'with\"quotes")},
    };
    for (const auto& d : documents) {
        const std::string text = d.second.createXMLString();
        const std::string path = TempPath("doc.xml");
        ASSERT_EQ(eXMLFileOk, d.second.writeToFile(path.c_str()));
        // The check reads the file, so it covers the byte-order mark as well, while the comparison
        // below works on the string.
        EXPECT_EQ(0, RunXmllint(path)) << d.first << ": " << text;

        // The parser returns null for text that is not well formed. XML_PARSE_NONET keeps it from
        // fetching anything over the network.
        xmlDocPtr theirs = xmlReadMemory(text.data(), int(text.size()), "doc.xml", nullptr, XML_PARSE_NONET);
        ASSERT_NE(nullptr, theirs) << d.first;
        // Our document node is the declaration; its one child is the root.
        XMLNode ours = XMLNode::parseString(text.c_str());
        ASSERT_TRUE(ours.isDeclaration()) << d.first;
        ASSERT_EQ(1, ours.nChildNode());
        ExpectSameTree(xmlDocGetRootElement(theirs), ours.getChildNode(0), d.first);
        // The root element belongs to this document, so it can be freed only after the comparison.
        xmlFreeDoc(theirs);
    }
}

} // namespace
