// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the record as a destination's file of begun uploads, beside
// intents of a run for a few paths. What must always hold: a note is read only from 16
// whole bytes at its place, never of run 0; a path is ours only where its own run's note of
// its own upload is there, and exactly as the intent said; settling writes that down.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "publish/BegunNotes.h"
#include "publish/PublishRecord.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzFolder folder;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const BegunNotes::Set parsed = BegunNotes::parse(bytes);
    check(parsed.size() <= size / 16, "no more notes than whole ones");
    for (const BegunNotes::Begun& note : parsed) {
        check(note.run != 0, "no note of run 0");
        bool found = false;
        for (std::size_t at = 0; !found && at + 16 <= size; at += 16) {
            std::uint64_t run = 0, key = 0;
            for (int i = 7; i >= 0; --i) {
                run = (run << 8) | data[at + static_cast<std::size_t>(i)];
                key = (key << 8) | data[at + 8 + static_cast<std::size_t>(i)];
            }
            found = run == note.run && key == note.key;
        }
        check(found, "a note read from its own place");
    }

    // The run of the first whole note, so that some inputs name its uploads.
    std::uint64_t run = 1;
    if (size >= 8) {
        std::memcpy(&run, data, 8);
        run = run == 0 ? 1 : run;
    }
    const Destination site{"ftp.example.com", "fuzz", "www"};
    std::string error;
    const auto record = PublishRecord::open(folder.path, error);
    check(record != nullptr, "the record opened");
    std::vector<OwnershipIntent> intents;
    for (std::uint64_t key = 0; key < 4; ++key) {
        intents.push_back({"www/" + std::to_string(key), key, 10 + key, std::nullopt});
    }
    check(record->recordIntents(site, run, intents), "the intents written");
    writePrivate(BegunNotes::fileOf(folder.path, site), bytes);
    for (int settled = 0; settled < 2; ++settled) {
        OwnedFiles owned;
        check(record->owned(site, owned), "the record read");
        std::size_t expected = 0;
        for (const OwnershipIntent& intent : intents) {
            const bool begun = parsed.contains({run, intent.key});
            expected += begun ? 1 : 0;
            const auto found = owned.find(intent.remote);
            check(begun == (found != owned.end()), "ours exactly where its upload began");
            check(!begun || found->second == OwnedFile{intent.size, true}, "as the intent said");
        }
        check(owned.size() == expected, "nothing else ours");
        if (settled == 0) {
            check(record->settleIntents(site), "the intents settled");
        }
    }
    std::vector<std::pair<std::string, std::optional<OwnedFile>>> none;
    for (const OwnershipIntent& intent : intents) {
        none.emplace_back(intent.remote, std::nullopt);
    }
    check(record->recordOwned(site, none), "the next input starts afresh");
    return 0;
}
