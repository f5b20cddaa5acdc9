/*
 * Tests the page builder by the exact text it leaves in the area, and the lookups on a small
 * parsed document. The builder tests cover a nested document, an overflow and a list of refused
 * calls, checking that a failure stays with the page until it is initialised again. One result
 * also goes to the external xmllint program, which must be installed for that test to pass.
 */
#include "utilkit/utilkit.h"
#include "xmllint_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

TEST(CgiPage, BuildsNestedDocumentThatXmllintAccepts)
{
    char area[512];
    CGIPage page{};
    ASSERT_EQ(0, initCGIPage(&page, "1.0", "UTF-8", area, sizeof(area)));
    // The quote and the '<' would break the start tag if written as they are, so this value shows
    // that attributes are escaped too.
    const char* attrs[] = {"kind", "a\"b<c", nullptr};
    ASSERT_EQ(0, cgiAddBlockStart(&page, "sipMsg", attrs));
    ASSERT_EQ(0, cgiAddBlockStart(&page, "header", nullptr));
    ASSERT_EQ(0, cgiAddStrTag(&page, "uri", "/SIP/Query?a=1&b=<2>"));
    ASSERT_EQ(0, cgiAddIntTag(&page, "num", -42));
    ASSERT_EQ(0, cgiAddStrTag(&page, "empty", ""));
    ASSERT_EQ(0, cgiAddBlockEnd(&page, "header"));
    ASSERT_EQ(0, cgiAddBlockEnd(&page, "sipMsg"));
    EXPECT_STREQ("<sipMsg kind=\"a&quot;b&lt;c\"><header>"
                 "<uri>/SIP/Query?a=1&amp;b=&lt;2&gt;</uri><num>-42</num><empty></empty>"
                 "</header></sipMsg>",
                 area);
    EXPECT_TRUE(xmllintAccepts(area));
}

TEST(CgiPage, OverflowFailsAndKeepsWhatWasWritten)
{
    // "<regXML>" takes 8 characters and the random element 8 + 25 + 9 = 42. With the terminator
    // that needs 51 bytes, so the second call cannot fit in 40.
    char area[40];
    CGIPage page{};
    ASSERT_EQ(0, initCGIPage(&page, "1.0", "UTF-8", area, sizeof(area)));
    ASSERT_EQ(0, cgiAddBlockStart(&page, "regXML", nullptr));
    const std::string before = area;
    EXPECT_EQ(-1, cgiAddStrTag(&page, "random", "0123456789012345678901234"));
    EXPECT_EQ(before, area);
    // A failed page refuses everything after it.
    EXPECT_EQ(-1, cgiAddBlockEnd(&page, "regXML"));
    // The end tag alone would have fitted: 8 + 9 + 1 = 18 bytes. It is the failed flag that keeps
    // it out.
    EXPECT_EQ(before, area);
}

TEST(CgiPage, RefusesBadNamesUnbalancedEndsAndControlCharacters)
{
    struct Step {
        const char* what;
        int (*run)(CGIPage*);
    };
    // Each step returns the result of the call under test. Where a block must be opened first, a
    // failure there returns 0, which the expected -1 below reports as a test failure.
    const Step steps[] = {
        {"name with blank", [](CGIPage* p) { return cgiAddStrTag(p, "a b", "x"); }},
        {"name starting with digit", [](CGIPage* p) { return cgiAddBlockStart(p, "1a", nullptr); }},
        {"markup in name", [](CGIPage* p) { return cgiAddStrTag(p, "a><b", "x"); }},
        {"end without start", [](CGIPage* p) { return cgiAddBlockEnd(p, "a"); }},
        {"end of other element",
         [](CGIPage* p) { return cgiAddBlockStart(p, "a", nullptr) == 0 ? cgiAddBlockEnd(p, "b") : 0; }},
        {"control character", [](CGIPage* p) { return cgiAddStrTag(p, "a", "x\001y"); }},
        {"null text", [](CGIPage* p) { return cgiAddStrTag(p, "a", nullptr); }},
    };
    // Every step gets a new page, because a failed one would answer -1 to the next step whatever
    // its input.
    for (const auto& step : steps) {
        char area[128];
        CGIPage page{};
        ASSERT_EQ(0, initCGIPage(&page, "1.0", "UTF-8", area, sizeof(area)));
        EXPECT_EQ(-1, step.run(&page)) << step.what;
    }
    CGIPage page{};
    // A null area is refused before the state is touched.
    EXPECT_EQ(-1, initCGIPage(&page, "1.0", "UTF-8", nullptr, 10));
    char area[16];
    EXPECT_EQ(-1, initCGIPage(&page, "1.1", "UTF-8", area, sizeof(area)));
    EXPECT_EQ(-1, initCGIPage(&page, "1.0", "ISO-8859-1", area, sizeof(area)));
    // The refused encoding just above left the page failed, so even a valid tag gets -1.
    EXPECT_EQ(-1, cgiAddStrTag(&page, "a", "b"));
    // The inner document of a push fits its 64-byte area exactly as the devices expect.
    char inner[64];
    // The same state is used again: a successful initialisation clears the failure. The lower-case
    // name shows that the encoding is compared without regard to case.
    ASSERT_EQ(0, initCGIPage(&page, "1.0", "utf-8", inner, sizeof(inner)));
    ASSERT_EQ(0, cgiAddStrTag(&page, "commInfo", "EDJUdpi63P4BI0VniavN7w=="));
    // 10 characters of start tag, 24 of text and 11 of end tag.
    EXPECT_EQ(45u, std::strlen(inner));
}

using Document = std::unique_ptr<IXML_Document, decltype(&ixmlDocument_free)>;

// Hands the parsed document to an owner that frees it. After a parse error the owner is empty,
// which the caller has to check before using it.
Document parse(const char* text)
{
    IXML_Document* doc = nullptr;
    if (ixmlParseBufferEx(text, &doc) != IXML_SUCCESS)
        doc = nullptr;
    return Document(doc, &ixmlDocument_free);
}

TEST(XmlLookup, FindsElementsByLocalNameAtOrBelowTheNode)
{
    auto doc = parse("<?xml version=\"1.0\"?><n:sipMsg xmlns:n=\"urn:x\"><n:header><version>V2.0.0</version>"
                     "<from><deviceSN>SN1</deviceSN></from><msgId/></n:header><version>other</version></n:sipMsg>");
    ASSERT_TRUE(doc);
    // A document is itself a node in IXML, which the cast relies on; its first child here is the
    // root element.
    IXML_Node* first = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(doc.get()));
    ASSERT_NE(nullptr, first);
    // The element is written n:sipMsg, so this match shows that the prefix does not count and that
    // the search begins with the node itself.
    EXPECT_EQ(first, xml_getfirstchildnode_bylocalname(first, "sipMsg"));
    IXML_Node* header = xml_getfirstchildnode_bylocalname(first, "header");
    ASSERT_NE(nullptr, header);
    // The second version element lies outside the header, so its text "other" must not turn up
    // here.
    EXPECT_STREQ("V2.0.0", xml_getfirsttagval_bylocalname(header, "version"));
    // deviceSN sits one level deeper, inside from, so the lookup has to go beyond direct children.
    EXPECT_STREQ("SN1", xml_getfirsttagval_bylocalname(header, "deviceSN"));
    // An element that is present but empty gives "", while the missing uri gives null; callers can
    // tell the two apart.
    EXPECT_STREQ("", xml_getfirsttagval_bylocalname(header, "msgId"));
    EXPECT_EQ(nullptr, xml_getfirsttagval_bylocalname(header, "uri"));
    // The value lookup looks below the node, not at the node itself.
    IXML_Node* from = xml_getfirstchildnode_bylocalname(header, "from");
    EXPECT_EQ(nullptr, xml_getfirsttagval_bylocalname(from, "from"));
    EXPECT_EQ(nullptr, xml_getfirstchildnode_bylocalname(nullptr, "from"));
}

} // namespace
