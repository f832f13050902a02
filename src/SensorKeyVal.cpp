// Text forms of key/value lists, and the ISP's correction of stored dynamic-parameter values.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "SensorCount.h"
#include "SensorDebug.h"
#include "SensorDecimal.h"
#include "SensorKeyVal.h"
#include "SensorTypes.h"
#include "ia_ioctrl.h"

namespace {

// One decimal number as scanf's "%d" reads it: blanks skipped, optional sign, at least one digit. Beyond the
// int range it reads as the range's nearest end, as every other reader of numbers in texts does. A key is
// written as a signed number (a key of 2^31 or more appears negative) and reads back as the same key.
bool readNumber(const char*& cursor, u32& number)
{
    const char* end = cursor;
    const int parsed = decimalToInt(cursor, &end);
    if (end == cursor) return false;
    cursor = end;
    number = (u32)parsed;
    return true;
}

// A pair text "(key,value" with anything after the value; false when either number cannot be read.
bool readPair(const char* pair, KeyVal& out)
{
    const char* cursor = pair;
    if (*cursor != '(') return false;
    ++cursor;
    u32 key = 0;
    u32 value = 0;
    if (!readNumber(cursor, key)) return false;
    if (*cursor != ',') return false;
    ++cursor;
    if (!readNumber(cursor, value)) return false;
    out.key = key;
    out.value = (s32)value;
    return true;
}

}  // namespace

SNS_API void keyval_st2str(std::string& out, const KeyVal* p_pKeyval, u32 count)
{
    if (p_pKeyval == NULL) return;
    for (u32 i = 0; i < count; ++i) {
        char pair[32];  // room for two full ints with sign, the parentheses and the comma
        snprintf(pair, sizeof pair, "(%d,%d)", (int)p_pKeyval[i].key, p_pKeyval[i].value);
        out += pair;
    }
}

namespace {

// The pairs of a key/value text in order, as many as capacity, into out (or only counted, out NULL).
u32 scanPairs(const std::string& text, KeyVal* out, u32 capacity)
{
    u32 count = 0;
    size_t cursor = 0;
    // The next "(" and ")" at or after the cursor, each searched again only once the cursor has passed it:
    // every character is looked at a bounded number of times, whatever the text's shape (a run of ")"
    // before one pair would otherwise search the whole rest of the text for "(" once per ")").
    size_t open = text.find('(');
    size_t close = text.find(')');
    while (cursor < text.size() && count < capacity) {
        if (open < cursor) open = text.find('(', cursor);
        if (open == std::string::npos || open == text.size() - 1) break;
        if (close < cursor) close = text.find(')', cursor);
        if (close == std::string::npos) break;
        if (close > open) {
            // Read where the pair lies: a number ends at the first character that cannot continue it, so
            // none runs on past the pair's ")".
            KeyVal parsed;
            if (readPair(text.c_str() + open, parsed)) {
                if (out != NULL) out[count] = parsed;
                ++count;
            }
        }
        cursor = close + 1;
    }
    return count;
}

}  // namespace

SNS_API void keyval_str2st(const std::string& text, KeyVal* p_pKeyval, u32* count, u32 capacity)
{
    if (count == NULL) return;
    *count = 0;
    if (p_pKeyval == NULL) return;
    *count = scanPairs(text, p_pKeyval, capacity);
}

u32 keyvalPairCount(const std::string& text, u32 limit) { return scanPairs(text, NULL, limit); }

SNS_API int keyval_correct(KeyVal* p_pKeyval, u32 count)
{
    if (p_pKeyval == NULL) {
        SNS_ASSERT_REPORT0("NULL != p_pKeyval");
        return SNS_SUCCESS;
    }
    dnaCmdList list;
    memset(&list, 0, sizeof list);
    if (ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, (void*)&list) != SNS_SUCCESS) {
        SNS_ASSERT_REPORT0("SNS_SUCCESS == ia_ioctrl(IA_CMD_DYNAMIC_PARAMS_CMDS_GET, IA_CMD_OPT_GET, (void*)(&dnaCmdList))");
    }
    s32 cmdCount = clampCount(list.cmd_cnt, IA_DNA_CMD_MAX);
    for (s32 i = 0; i < cmdCount; ++i) {
        u32 cmd = list.cmd_list[i];
        long index = -1;
        for (u32 k = 0; k < count; ++k) {
            if (p_pKeyval[k].key == cmd) {
                index = (long)k;
                break;
            }
        }
        if (index == -1) {
            SNS_ASSERT_REPORT0("-1 != index");
            continue;
        }
        KeyVal& pair = p_pKeyval[index];
        SNS_DBG("before correct: (%d,%d)\n", (int)pair.key, pair.value);
        if (ia_ioctrl((ia_cmd_e)pair.key, IA_CMD_OPT_CORRECT_PARAM, &pair.value) != SNS_SUCCESS) {
            SNS_ASSERT_REPORT0("SNS_SUCCESS == ia_ioctrl((ia_cmd_e)p_pKeyval[index].key, IA_CMD_OPT_CORRECT_PARAM, "
                               "&p_pKeyval[index].value)");
        }
        SNS_DBG("after correct: (%d,%d)\n", (int)pair.key, pair.value);
    }
    return SNS_SUCCESS;
}
