// List library against std::list, and its documented edge cases.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <iterator>
#include <list>
#include <memory>
#include <random>
#include <vector>

#include "capture_stdout.h"
#include "syskit/lstLib.h"

namespace {

struct Item {
    NODE node; // first member: a NODE* is the Item*
    int id;
};

// The cast holds only for nodes embedded in an Item, and n must not be null. expect_matches checks
// for null before each call.
int id_of(const NODE* n)
{
    return reinterpret_cast<const Item*>(n)->id;
}

// Walks the list both ways and checks every link and the count against the model.
void expect_matches(const LIST& list, const std::list<int>& model)
{
    // A failed ASSERT leaves only this helper, and the calling test goes on with its next
    // statement.
    ASSERT_EQ(lstCount(&list), static_cast<int>(model.size()));
    const NODE* n = lstFirst(&list);
    // Starting with null demands that the first node has no predecessor. For an empty list the
    // loop is skipped, and the final checks then require both ends to be null.
    const NODE* prev = nullptr;
    for (int id : model) {
        ASSERT_NE(n, nullptr);
        ASSERT_EQ(id_of(n), id);
        ASSERT_EQ(lstPrevious(n), prev);
        prev = n;
        n = lstNext(n);
    }
    ASSERT_EQ(n, nullptr);
    ASSERT_EQ(lstLast(&list), prev);
}

// Owns the items, with each id equal to its index. Every item is allocated on its own, so node
// addresses stay fixed while the vector grows. The pool must outlive the lists that link its
// nodes.
class Pool {
public:
    explicit Pool(int n)
    {
        for (int i = 0; i < n; ++i)
            items_.push_back(std::unique_ptr<Item>(new Item{{nullptr, nullptr}, i}));
    }
    NODE* node(int id) { return &items_[static_cast<size_t>(id)]->node; }

private:
    std::vector<std::unique_ptr<Item>> items_;
};

// Two lists and their std::list models go through the same random operations and are compared
// after the steps that change them. Each id is in exactly one place, a, b or spare, so no node is
// ever linked twice.
TEST(ListLibrary, RandomSequencesMatchStdList)
{
    constexpr int kItems = 64;
    // The fixed seed repeats the same sequence in each run with the same standard library, so the
    // round and step in a failure message can be reached again.
    std::mt19937 rng(20261218);
    for (int round = 0; round < 200; ++round) {
        Pool pool(kItems);
        LIST a, b;
        lstInit(&a);
        lstInit(&b);
        std::list<int> ma, mb;
        std::vector<int> spare;
        for (int i = 0; i < kItems; ++i)
            spare.push_back(i);
        // Draws from 0 to n - 1 and needs n to be at least 1, which is why the branches test for
        // empty containers or add to the size first.
        auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        auto takeSpare = [&] {
            const size_t at = static_cast<size_t>(pick(static_cast<int>(spare.size())));
            const int id = spare[at];
            spare.erase(spare.begin() + static_cast<long>(at));
            return id;
        };

        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
            // An operation whose condition does not hold matches no branch, and the step then only
            // compares the lists with their models.
            const int op = pick(9);
            if (op == 0 && !spare.empty()) { // add
                const int id = takeSpare();
                lstAdd(&a, pool.node(id));
                ma.push_back(id);
            } else if (op == 1 && !spare.empty()) { // insert after a random position (0: head)
                const int id = takeSpare();
                // pos is the number of nodes that stay in front of the new one, from 0 to the full
                // size. lstNth counts from 1, so it returns the node to insert behind, while the
                // model inserts before the element at index pos.
                const int pos = pick(static_cast<int>(ma.size()) + 1);
                lstInsert(&a, pos ? lstNth(&a, pos) : nullptr, pool.node(id));
                ma.insert(std::next(ma.begin(), pos), id);
            } else if (op == 2 && !ma.empty()) { // delete a random node
                const int pos = pick(static_cast<int>(ma.size()));
                auto it = std::next(ma.begin(), pos);
                lstDelete(&a, pool.node(*it));
                spare.push_back(*it);
                // The erase comes last because it invalidates the iterator that the two lines
                // before it still read.
                ma.erase(it);
            } else if (op == 3) { // get
                NODE* n = lstGet(&a);
                if (ma.empty()) {
                    ASSERT_EQ(n, nullptr);
                } else {
                    ASSERT_EQ(id_of(n), ma.front());
                    spare.push_back(ma.front());
                    ma.pop_front();
                }
            } else if (op == 4) { // nth, find and nstep
                // The range runs from 0 to size + 1, so both invalid neighbours of the valid
                // positions are drawn too.
                const int pos = pick(static_cast<int>(ma.size()) + 2);
                NODE* n = lstNth(&a, pos);
                if (pos < 1 || pos > static_cast<int>(ma.size())) {
                    ASSERT_EQ(n, nullptr);
                    // Nothing was changed on this path, so leaving out the comparison at the end
                    // of the step loses nothing.
                    continue;
                }
                ASSERT_EQ(id_of(n), *std::next(ma.begin(), pos - 1));
                ASSERT_EQ(lstFind(&a, n), pos);
                // Gives a step from -5 to 5. From position 2 a step of -2 aims at position 0, so
                // null is expected, just as for a target past the end.
                const int stepBy = pick(11) - 5;
                NODE* s = lstNStep(n, stepBy);
                const int target = pos + stepBy;
                if (target < 1 || target > static_cast<int>(ma.size()))
                    ASSERT_EQ(s, nullptr);
                else
                    ASSERT_EQ(id_of(s), *std::next(ma.begin(), target - 1));
            } else if (op == 5 && !mb.empty()) { // concat b onto a
                lstConcat(&a, &b);
                ma.splice(ma.end(), mb);
            } else if (op == 6 && !ma.empty()) { // extract a run of a into b (b's nodes go spare)
                const int from = pick(static_cast<int>(ma.size()));
                // Both ends belong to the run. With five nodes and from at 1, to lies between 1
                // and 4, so runs of one node and runs up to the tail both occur.
                const int to = from + pick(static_cast<int>(ma.size()) - from);
                // Extraction replaces what b held, so its former nodes become free for reuse and
                // must leave the model first.
                spare.insert(spare.end(), mb.begin(), mb.end());
                mb.clear();
                auto first = std::next(ma.begin(), from);
                auto last = std::next(ma.begin(), to + 1);
                // std::list ranges exclude their end and lstExtract includes its last node, hence
                // the step back. The call precedes the splice because the element before last is
                // different once the run has moved.
                lstExtract(&a, pool.node(*first), pool.node(*std::prev(last)), &b);
                mb.splice(mb.end(), ma, first, last);
            } else if (op == 7 && !spare.empty()) { // grow b
                const int id = takeSpare();
                lstAdd(&b, pool.node(id));
                mb.push_back(id);
            } else if (op == 8 && !mb.empty()) { // a node of b is not in a
                ASSERT_EQ(lstFind(&a, pool.node(mb.front())), -1);
            }
            expect_matches(a, ma);
            expect_matches(b, mb);
        }
    }
}

// Nodes 0 to 4 are in the list in order, and 5 to 7 stay outside for tests that need a foreign
// node.
class ListOf5 : public ::testing::Test {
protected:
    void SetUp() override
    {
        lstInit(&list);
        for (int i = 0; i < 5; ++i)
            lstAdd(&list, pool.node(i));
    }
    Pool pool{8};
    LIST list;
};

TEST_F(ListOf5, NthNStepAndFind)
{
    EXPECT_EQ(lstNth(&list, 0), nullptr);
    EXPECT_EQ(lstNth(&list, 6), nullptr);
    for (int pos = 1; pos <= 5; ++pos) {
        ASSERT_EQ(id_of(lstNth(&list, pos)), pos - 1);
        ASSERT_EQ(lstFind(&list, pool.node(pos - 1)), pos);
    }
    // Node 1 stands at position 2. Two steps back leave the list, three forward reach the tail,
    // and four forward pass it.
    EXPECT_EQ(lstNStep(pool.node(1), -2), nullptr);
    EXPECT_EQ(lstNStep(pool.node(1), 0), pool.node(1));
    EXPECT_EQ(lstNStep(pool.node(1), 3), pool.node(4));
    EXPECT_EQ(lstNStep(pool.node(1), 4), nullptr);
    EXPECT_EQ(lstFind(&list, pool.node(7)), -1);
}

TEST_F(ListOf5, ExtractMiddleThree)
{
    LIST dst;
    lstInit(&dst);
    lstExtract(&list, pool.node(1), pool.node(3), &dst);
    expect_matches(list, {0, 4});
    expect_matches(dst, {1, 2, 3});
}

// lstDelete compares the node's neighbours, or the list's head and tail where a neighbour is null,
// with the node itself. On a mismatch it prints which link disagreed and leaves the list alone.
TEST_F(ListOf5, DeletingAForeignNodeReportsAndChangesNothing)
{
    LIST other;
    lstInit(&other);
    lstAdd(&other, pool.node(5));
    lstAdd(&other, pool.node(6));
    lstAdd(&other, pool.node(7));
    struct Case {
        int id;
        const char* message;
    };
    // Head of the other list, its middle node and its tail each fail a different check.
    const Case cases[] = {{5, "lstDelete: HEAD = "}, {6, "lstDelete: next->previous = "}, {7, "lstDelete: TAIL = "}};
    for (const Case& c : cases) {
        CaptureStdout out;
        // Node 6 is linked correctly on both sides in its own list, so one link has to be broken
        // before the mismatch can be noticed.
        if (c.id == 6) // make node 6's neighbours disagree with it, as a stale node would
            pool.node(7)->previous = pool.node(5);
        lstDelete(&list, pool.node(c.id));
        const std::string text = out.text();
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
        EXPECT_NE(text.find("it's a dummy node!\n"), std::string::npos);
        expect_matches(list, {0, 1, 2, 3, 4});
        // Node 7 is the next case and must fail at the tail check. With its previous still
        // pointing at node 5, the previous->next check would report it instead.
        if (c.id == 6)
            pool.node(7)->previous = pool.node(6);
    }
    // A node whose previous does not point back at it.
    NODE stale = {pool.node(2), pool.node(0)};
    CaptureStdout out;
    // Neither neighbour points back at this node, and the report begins with the previous link.
    lstDelete(&list, &stale);
    EXPECT_EQ(out.text().rfind("lstDelete: previous->next = ", 0), 0u);
    expect_matches(list, {0, 1, 2, 3, 4});
}

TEST(ListLibrary, ConcatOntoEmptyAndFree)
{
    Pool pool(3);
    LIST dst, add;
    lstInit(&dst);
    lstInit(&add);
    for (int i = 0; i < 3; ++i)
        lstAdd(&add, pool.node(i));
    lstConcat(&dst, &add);
    expect_matches(dst, {0, 1, 2});
    expect_matches(add, {});
    // The source was emptied by the first call, so this repeats the operation with nothing to
    // move.
    lstConcat(&dst, &add);
    expect_matches(dst, {0, 1, 2});

    LIST owned;
    lstInit(&owned);
    lstFree(&owned);
    expect_matches(owned, {});
    for (int i = 0; i < 2; ++i) {
        // These nodes can't come from the pool, because lstFree releases them itself and the pool
        // would delete them again. With the node as first member, the address given to the list is
        // the one calloc returned.
        Item* item = static_cast<Item*>(calloc(1, sizeof(Item)));
        item->id = i;
        lstAdd(&owned, &item->node);
    }
    lstFree(&owned); // the leak checker of the sanitizer build proves both are released
    expect_matches(owned, {});
    lstLibInit();
}

} // namespace
