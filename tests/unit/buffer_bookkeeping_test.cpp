// The stream's buffer indexes against a plain model: every sequence of
// inserts and removals leaves exactly the live records findable, in announce
// order, whatever the growth, compaction and shrinking in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "stream/AnnouncedList.h"
#include "stream/BufferIndex.h"
#include "stream/StreamBuffer.h"

namespace {

using qz::AnnouncedList;
using qz::BufferIndex;
using qz::StreamBuffer;

struct Scenario {
    const char* name;
    size_t operations;
    int removePercent; // chance that a step removes rather than adds
    bool removeOldest; // remove the first record, as a revoke loop does
};

class BufferBookkeeping : public ::testing::TestWithParam<Scenario> {};

TEST_P(BufferBookkeeping, AgreesWithAModel)
{
    const Scenario& scenario = GetParam();
    std::mt19937 random(12345);
    std::vector<std::unique_ptr<StreamBuffer>> storage;
    std::vector<StreamBuffer*> model; // live records in announce order
    AnnouncedList list;
    BufferIndex byHandle;
    uintptr_t nextHandle = 6;
    for (size_t step = 0; step < scenario.operations; ++step) {
        const bool remove = !model.empty() && static_cast<int>(random() % 100) < scenario.removePercent;
        if (remove) {
            const size_t i = scenario.removeOldest ? 0 : random() % model.size();
            StreamBuffer* b = model[i];
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
            list.remove(b);
            byHandle.erase(b->handle);
            EXPECT_EQ(byHandle.find(b->handle), nullptr);
        } else {
            storage.push_back(std::make_unique<StreamBuffer>());
            StreamBuffer* b = storage.back().get();
            b->handle = nextHandle;
            nextHandle += 16;
            ASSERT_TRUE(list.reserveOne());
            ASSERT_TRUE(byHandle.reserveOne());
            list.pushBack(b);
            byHandle.insert(b->handle, b);
            model.push_back(b);
        }
        ASSERT_EQ(list.size(), model.size());
        ASSERT_EQ(byHandle.size(), model.size());
        // Spot checks every step, a full comparison now and then.
        if (!model.empty()) {
            const size_t i = random() % model.size();
            ASSERT_EQ(list.at(i), model[i]) << "step " << step << " index " << i;
            ASSERT_EQ(list.at(0), model.front());
            ASSERT_EQ(list.at(model.size() - 1), model.back());
            ASSERT_EQ(byHandle.find(model[i]->handle), model[i]);
        }
        if (step % 997 == 0) {
            std::vector<StreamBuffer*> seen;
            list.forEach([&](StreamBuffer* b) { seen.push_back(b); });
            ASSERT_EQ(seen, model);
            for (size_t i = 0; i < model.size(); ++i)
                ASSERT_EQ(list.at(i), model[i]);
        }
    }
    // Handles of removed records, and values that never were handles.
    EXPECT_EQ(byHandle.find(0), nullptr);
    EXPECT_EQ(byHandle.find(nextHandle), nullptr);
    EXPECT_EQ(byHandle.find(7), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, BufferBookkeeping,
    ::testing::Values(Scenario{"GrowOnly", 5000, 0, false}, Scenario{"Balanced", 20000, 50, false},
                      Scenario{"GrowingWithHoles", 20000, 40, false}, Scenario{"MostlyRemoving", 20000, 70, false}, Scenario{"RevokeLoop", 20000, 45, true},
                      Scenario{"AnnounceRevokePairs", 20000, 50, true}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace
