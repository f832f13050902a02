// Where each key stands, found by hashing instead of a scan: its row in the key-command table and its
// position in the scheme arrays.
//
// Every pair that is applied asks both: which row of the 88 holds its handler, and where in the scheme's
// 80 to 100 pairs its cached value lies. The index answers in a probe or two. It is built once the table and
// the scheme arrays are in place, and it only ever stands in for the scan: an answer is taken only when the
// row or the pair it names still holds the key, and a key it does not hold is looked up by the scan, so a
// table or an array changed since (the table is published to the host) answers as the scan would. One
// difference remains: were a row rewritten to repeat a key of a later row, the index would still give the
// later one, where the scan gives the first.
#ifndef SENSOR_KEY_INDEX_H
#define SENSOR_KEY_INDEX_H

#include <stdint.h>
#include <string.h>

#include "SensorTypes.h"

struct SensorKeyIndex {
    // A power of two, a third above the keys of the table and the schemes (about 90), so that probes stay
    // short; more keys than three quarters of it and the index stays unbuilt.
    // Keys above kMaxKey (none of the table's, which end below 9000) are left to the scan. A slot is free
    // while it names neither a row nor a position: 4 bytes a slot.
    enum { kSlots = 128, kNone = -1, kMaxKey = 0xFFFF };
    struct Slot {
        uint16_t key;
        int8_t row;       // in the key-command table, or kNone
        int8_t position;  // in the scheme arrays, or kNone
        bool used() const { return row != kNone || position != kNone; }
    };
    Slot slots[kSlots];
    bool built;
    // Every scheme array holds the factory set's keys in its order, so that one position serves them all
    // (a scheme file written under another key set loads other keys by position: then every scheme scans).
    bool uniform;

    static u32 home(u32 key) { return (key * 2654435761u) >> 25; }

    const Slot* find(u32 key) const
    {
        if (key > (u32)kMaxKey) return NULL;
        for (u32 i = home(key), probes = 0; probes < (u32)kSlots; i = (i + 1) & (kSlots - 1), ++probes) {
            if (!slots[i].used()) return NULL;
            if (slots[i].key == key) return &slots[i];
        }
        return NULL;
    }

    // The slot of key, or the free slot where it goes (the caller names a row or a position at once).
    Slot* slotFor(u32 key)
    {
        for (u32 i = home(key), probes = 0; probes < (u32)kSlots; i = (i + 1) & (kSlots - 1), ++probes) {
            if (!slots[i].used()) {
                slots[i].key = (uint16_t)key;
                return &slots[i];
            }
            if (slots[i].key == key) return &slots[i];
        }
        return NULL;
    }

    // The first row of each key among rows, and the first position of each key in the factory set;
    // uniform when every scheme array holds the factory set's keys in the same order.
    void build(const keycmd* table, u32 rows, KeyVal* const* schemes, u32 schemeCount, const KeyVal* factory,
               u32 pairs)
    {
        for (u32 i = 0; i < (u32)kSlots; ++i) {
            slots[i].key = 0;
            slots[i].row = kNone;
            slots[i].position = kNone;
        }
        built = false;
        if (rows > 127 || pairs > 127) return;  // beyond what a slot's row and position hold
        u32 used = 0;
        for (u32 i = 0; i < rows + pairs; ++i) {
            const bool isRow = i < rows;
            const u32 key = isRow ? table[i].key : factory[i - rows].key;
            if (key > (u32)kMaxKey) continue;  // the scan finds it
            Slot* slot = const_cast<Slot*>(find(key));
            if (slot == NULL) {
                if (++used > (u32)kSlots * 3 / 4) return;  // too full to stay short: the scan it is
                slot = slotFor(key);
            }
            if (isRow && slot->row == kNone) slot->row = (int8_t)i;
            if (!isRow && slot->position == kNone) slot->position = (int8_t)(i - rows);
        }
        uniform = true;
        for (u32 s = 0; s < schemeCount && uniform; ++s)
            for (u32 j = 0; j < pairs && uniform; ++j) uniform = schemes[s][j].key == factory[j].key;
        built = true;
    }

    // The row of key in table, checked against it; kNone when the index cannot tell (the scan decides).
    int row(const keycmd* table, u32 rows, u32 key) const
    {
        if (!built) return kNone;
        const Slot* slot = find(key);
        if (slot == NULL || slot->row == kNone || (u32)slot->row >= rows || table[slot->row].key != key) return kNone;
        return slot->row;
    }

    // The position of key in a scheme array of pairs pairs: its position, or kNone for a key that no scheme
    // array holds; unknown (the scan decides) when the index cannot tell.
    enum { kUnknown = -2 };
    int position(const KeyVal* scheme, u32 pairs, u32 key) const
    {
        if (!built || !uniform || key > (u32)kMaxKey) return kUnknown;
        const Slot* slot = find(key);
        if (slot == NULL || slot->position == kNone) return kNone;
        if ((u32)slot->position >= pairs || scheme[slot->position].key != key) return kUnknown;
        return slot->position;
    }
};

#endif
