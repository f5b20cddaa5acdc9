// The custom window list: reading CustomWindowList documents, merging windows,
// dragging them inside the client area, and the document it writes.
#include <gtest/gtest.h>

#include <string>

#include "CustomWindowLayout.h"
#include "LastError.h"
#include "XmlNode.h"

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Wraps window elements in the declaration and the root that ParseXml asks for; a root without the
// declaration is refused.
std::string Document(const std::string& windows)
{
    return kDecl + "<CustomWindowList>" + windows + "</CustomWindowList>";
}

// Position and size are written as fractions of the client area. std::to_string gives six
// decimals, so 0.1f becomes 0.100000. The extra elements go last, still inside the window element.
std::string Window(int id, float x, float y, float width, float height, const std::string& extra = "")
{
    return "<CustomWindow><id>" + std::to_string(id) + "</id><StartPos><x>" + std::to_string(x) + "</x><y>" +
           std::to_string(y) + "</y></StartPos><WHLength><width>" + std::to_string(width) + "</width><height>" +
           std::to_string(height) + "</height></WHLength>" + extra + "</CustomWindow>";
}

// The fields of a window copy that the tests compare, in the order used by the braced lists. The
// z-index is left out because copies do not carry the stored one; tests read that through
// GetZIndex.
struct Expected {
    int id;
    int windowType, r, g, b;
    float x, y, width, height;
    int editType;
};

void ExpectWindow(CCustomWindowList& list, int id, const Expected& e)
{
    SCOPED_TRACE("window " + std::to_string(id));
    const CustomWindowInfo w = list.GetWindow(id);
    EXPECT_EQ(e.id, w.id);
    EXPECT_EQ(e.windowType, w.windowType);
    EXPECT_EQ(e.r, w.r);
    EXPECT_EQ(e.g, w.g);
    EXPECT_EQ(e.b, w.b);
    EXPECT_FLOAT_EQ(e.x, w.x);
    EXPECT_FLOAT_EQ(e.y, w.y);
    EXPECT_FLOAT_EQ(e.width, w.width);
    EXPECT_FLOAT_EQ(e.height, w.height);
    EXPECT_EQ(e.editType, w.editType);
    EXPECT_EQ(1, w.zIndex); // copies always carry 1
}

TEST(CustomWindowList, ReadsEveryElementOfAWindow)
{
    CCustomWindowList list;
    // The lower-case customwindow and the upper-case ID and ZINDEX show that element names are
    // matched without regard to case, and the leading Other element that unknown children are
    // skipped.
    ASSERT_EQ(0, list.ParseXml(Document("<Other/><customwindow><ID>2</ID><ZINDEX>7</ZINDEX><windowType>3</windowType>"
                                        "<color><r>10</r><g>20</g><b>30</b></color>"
                                        "<StartPos><x>0.25</x><y>0.5</y></StartPos>"
                                        "<WHLength><width>0.5</width><height>0.125</height></WHLength>"
                                        "<EditType>1</EditType></customwindow>")
                                   .c_str()));
    ASSERT_EQ(1, list.GetCount());
    ExpectWindow(list, 2, {2, 3, 10, 20, 30, 0.25f, 0.5f, 0.5f, 0.125f, 1});
    // GetZIndex returns the stored 7, while the copy checked just above carries 1.
    EXPECT_EQ(7, list.GetZIndex(2));
}

// A row gives the elements that follow the id, the window expected from them and its stored
// z-index. An edit type that is missing or empty stays 2, and a missing z-index stays 1.
TEST(CustomWindowList, MissingAndMalformedElementsKeepDefaults)
{
    struct Case {
        const char* label;
        const char* extra; // elements after "id" 1
        Expected expected;
        int zIndex;
    };
    // A colour channel outside 0..255 becomes 255 on either side, so 300 and -1 both give 255, and
    // the missing blue stays 0. A start position counts only when both x and y have text: x 0.5
    // alone leaves both at 0. An integer whose text is not a number reads as 0, which is why the
    // z-index "top" gives 0 and not the default 1.
    const Case cases[] = {
        {"nothing but the id", "", {1, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 1},
        {"colour out of range and missing",
         "<color><r>300</r><g>-1</g></color>",
         {1, 0, 255, 255, 0, 0, 0, 0, 0, 2},
         1},
        {"start position without y", "<StartPos><x>0.5</x></StartPos>", {1, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 1},
        {"start position with an empty y", "<StartPos><x>0.5</x><y/></StartPos>", {1, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 1},
        {"size with both texts",
         "<WHLength><width>0.3</width><height>0.4</height></WHLength>",
         {1, 0, 0, 0, 0, 0, 0, 0.3f, 0.4f, 2},
         1},
        {"integers without text or not numbers",
         "<EditType/><zIndex>top</zIndex><windowType>x</windowType>",
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 2},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CCustomWindowList list;
        ASSERT_EQ(
            0, list.ParseXml(Document(std::string("<CustomWindow><id>1</id>") + c.extra + "</CustomWindow>").c_str()));
        ASSERT_EQ(1, list.GetCount());
        ExpectWindow(list, 1, c.expected);
        EXPECT_EQ(c.zIndex, list.GetZIndex(1));
    }
}

TEST(CustomWindowList, OnlyPositiveIdsAreStored)
{
    CCustomWindowList list;
    ASSERT_EQ(0, list.ParseXml(Document("<CustomWindow><zIndex>3</zIndex></CustomWindow>" + Window(1, 0, 0, 1, 1) +
                                        Window(2, 0, 0, 1, 1) + Window(0, 0, 0, 1, 1) + Window(-3, 0, 0, 1, 1))
                                   .c_str()));
    // Of the five windows only ids 1 and 2 are kept. The one without an id, the one with id 0 and
    // the one with id -3 are dropped without failing the document.
    EXPECT_EQ(2, list.GetCount());
    for (int id : {0, -3})
        ExpectWindow(list, id, {0, 0, 0, 0, 0, 0, 0, 0, 0, 2}); // not found: the defaults
}

// Two windows of one document with the same id and type become one. The later one replaces
// position, size, colour and edit type, but the z-index 5 of the first survives the 9 of the
// second.
TEST(CustomWindowList, SameIdAndTypeMergeKeepingTheFirstZIndex)
{
    CCustomWindowList list;
    ASSERT_EQ(0, list.ParseXml(Document(Window(4, 0.1f, 0.1f, 0.2f, 0.2f, "<zIndex>5</zIndex><EditType>1</EditType>") +
                                        Window(4, 0.3f, 0.4f, 0.5f, 0.6f, "<zIndex>9</zIndex><color><r>1</r></color>"))
                                   .c_str()));
    EXPECT_EQ(1, list.GetCount());
    // The edit type is 2 although the first window said 1: the second has no EditType element, and
    // its default replaces the earlier value.
    ExpectWindow(list, 4, {4, 0, 1, 0, 0, 0.3f, 0.4f, 0.5f, 0.6f, 2});
    EXPECT_EQ(5, list.GetZIndex(4));
}

TEST(CustomWindowList, SameIdOfAnotherTypeIsASecondWindow)
{
    CCustomWindowList list;
    ASSERT_EQ(0,
              list.ParseXml(Document(Window(4, 0.1f, 0.1f, 0.2f, 0.2f, "<zIndex>5</zIndex>") +
                                     Window(4, 0.3f, 0.4f, 0.5f, 0.6f, "<zIndex>9</zIndex><windowType>1</windowType>"))
                                .c_str()));
    EXPECT_EQ(2, list.GetCount());
    // With two windows under id 4, a lookup by id alone finds the one stored first, the window of
    // type 0.
    ExpectWindow(list, 4, {4, 0, 0, 0, 0, 0.1f, 0.1f, 0.2f, 0.2f, 2});
    EXPECT_EQ(5, list.GetZIndex(4));
    // Removal takes id and type together, so only the type 0 window goes, and the same lookup now
    // finds the other one with z-index 9.
    list.RemoveWindow(4, 0);
    EXPECT_EQ(1, list.GetCount());
    EXPECT_EQ(9, list.GetZIndex(4));
    // An id that no window has reports z-index 1.
    EXPECT_EQ(1, list.GetZIndex(5));
}

// Each refused document is tried on a list that already holds window 1 at x 0.5; count and
// position afterwards show that nothing was replaced. Text that is not well formed gives the parse
// error, and a well-formed text without the expected root gives the element error.
TEST(CustomWindowList, RefusedDocumentsKeepTheWindows)
{
    struct Case {
        const char* label;
        std::string text;
        int error;
    };
    const Case cases[] = {
        {"does not parse", kDecl + "<CustomWindowList><CustomWindow>", PLUGIN_ERR_XML_PARSE},
        {"missing end tag", kDecl + "<CustomWindowList>" + Window(2, 0, 0, 1, 1), PLUGIN_ERR_XML_PARSE},
        {"empty text", "", PLUGIN_ERR_XML_PARSE},
        {"another root", kDecl + "<WindowList>" + Window(2, 0, 0, 1, 1) + "</WindowList>", PLUGIN_ERR_XML_ELEMENT},
        {"root without declaration", "<CustomWindowList>" + Window(2, 0, 0, 1, 1) + "</CustomWindowList>",
         PLUGIN_ERR_XML_ELEMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CCustomWindowList list;
        ASSERT_EQ(0, list.ParseXml(Document(Window(1, 0.5f, 0, 0.5f, 1)).c_str()));
        // Cleared so that the code checked below can only come from the refused document.
        SetPluginLastError(0);
        EXPECT_EQ(-1, list.ParseXml(c.text.c_str()));
        EXPECT_EQ(c.error, GetPluginLastError());
        ASSERT_EQ(1, list.GetCount());
        EXPECT_FLOAT_EQ(0.5f, list.GetWindow(1).x);
    }
    CCustomWindowList list;
    ASSERT_EQ(0, list.ParseXml(Document(Window(1, 0, 0, 1, 1)).c_str()));
    // A null document counts as success and leaves the list alone, unlike the empty text above,
    // which is a parse error.
    EXPECT_EQ(0, list.ParseXml(nullptr));
    EXPECT_EQ(1, list.GetCount());
    EXPECT_EQ(0, list.ParseXml(Document("").c_str())); // a good document replaces the windows
    EXPECT_EQ(0, list.GetCount());
}

// The edges behave differently. A step that would take the right or bottom edge past 1 is refused
// whole: 0.7 + 0.15 + 0.2 is 1.05, so x stays 0.7. A step past the left or top edge is cut short:
// 0.7 - 0.9 is below 0, so x becomes 0. Window 3 ends at 0.5 + 0.25 + 0.25, exactly 1, which is
// still inside.
TEST(CustomWindowList, DragsStayInsideTheClientArea)
{
    struct Case {
        const char* label;
        int id;
        float dx, dy;
        float x, y; // afterwards
    };
    // Window 1 is movable at (0.7, 0.5), 0.2 x 0.3; window 2 is fixed; window 3
    // is movable at (0.5, 0.5), 0.25 x 0.25 (exact binary fractions).
    const Case cases[] = {
        {"a step inside", 1, 0.05f, -0.25f, 0.75f, 0.25f},
        {"right edge past the client area", 1, 0.15f, 0, 0.7f, 0.5f},
        {"bottom edge past the client area", 1, 0, 0.25f, 0.7f, 0.5f},
        {"stops at the left edge", 1, -0.9f, 0, 0, 0.5f},
        {"stops at the top edge", 1, 0, -0.9f, 0.7f, 0},
        {"right and bottom edges exactly on the border", 3, 0.25f, 0.25f, 0.75f, 0.75f},
        {"fixed window", 2, 0.1f, 0.1f, 0.1f, 0.1f},
        {"no such window", 4, 0.1f, 0.1f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CCustomWindowList list;
        ASSERT_EQ(0, list.ParseXml(Document(Window(1, 0.7f, 0.5f, 0.2f, 0.3f, "<EditType>1</EditType>") +
                                            Window(2, 0.1f, 0.1f, 0.2f, 0.2f) +
                                            Window(3, 0.5f, 0.5f, 0.25f, 0.25f, "<EditType>1</EditType>"))
                                       .c_str()));
        list.DragWindow(c.id, c.dx, c.dy);
        // For the unknown id 4 GetWindow returns the defaults, hence the expected 0, 0. The
        // tolerance absorbs float rounding in sums such as 0.7 + 0.05.
        EXPECT_NEAR(c.x, list.GetWindow(c.id).x, 1e-6);
        EXPECT_NEAR(c.y, list.GetWindow(c.id).y, 1e-6);
    }
}

// The written document is not the one that was read: the type goes out as polygonType, and
// position, size and z-index are left out. Windows keep the order in which they were read, so id 2
// comes before id 1.
TEST(CustomWindowList, BuildsItsDocument)
{
    CCustomWindowList list;
    EXPECT_STREQ("<?xml version=\"1.0\" encoding=\"utf-8\"?><CustomWindowList/>", list.BuildXml());
    ASSERT_EQ(0, list.ParseXml(Document(Window(2, 0.5f, 0.5f, 0.5f, 0.5f,
                                               "<windowType>1</windowType><color><r>1</r><g>2</g><b>3</b></color>"
                                               "<EditType>1</EditType><zIndex>4</zIndex>") +
                                        Window(1, 0, 0, 1, 1))
                                   .c_str()));
    const std::string built = list.BuildXml();
    EXPECT_EQ(kDecl + "<CustomWindowList><CustomWindow><id>2</id><polygonType>1</polygonType>"
                      "<color><r>1</r><g>2</g><b>3</b></color><EditType>1</EditType></CustomWindow>"
                      "<CustomWindow><id>1</id><polygonType>0</polygonType><color><r>0</r><g>0</g><b>0</b></color>"
                      "<EditType>2</EditType></CustomWindow></CustomWindowList>",
              built);
    int result = -1;
    // The result starts at -1, so the 0 below shows that the parser ran and found no error.
    EXPECT_FALSE(XMLNode::parseString(built.c_str(), &result).getChildNode("CustomWindowList").isEmpty());
    EXPECT_EQ(0, result);
}

} // namespace
