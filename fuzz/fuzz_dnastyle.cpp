// Fuzz target: the dynamic-parameter style and the factory set against an ISP whose every answer comes from the input.
#include <string.h>

#include <string>
#include <vector>

#include <tinyxml.h>

#include "FuzzSupport.h"
#include "SensorTypes.h"
#include "ia_ioctrl.h"

namespace {

std::string sampleStyle;

// The ISP's answers, taken in order from the input as little-endian 32-bit words; an exhausted input
// answers every further request with a failure.
struct AnswerStream {
    const uint8_t* at = NULL;
    size_t left = 0;

    bool word(s32& out)
    {
        if (left < 4) return false;
        u32 v = (u32)at[0] | (u32)at[1] << 8 | (u32)at[2] << 16 | (u32)at[3] << 24;
        at += 4;
        left -= 4;
        out = (s32)v;
        return true;
    }
};
AnswerStream answers;

}  // namespace

// The command list: a result, a count as the ISP reports it (any number), then as many command numbers as
// the record has room for and the count's low bits ask for. A range answer: a result, the attribute type,
// the default, a count of items as reported (any number), then the items that fit the record.
extern "C" int ia_ioctrl(ia_cmd_e command, ia_cmd_opt_e direction, void* data)
{
    s32 result = 0;
    if (!answers.word(result)) return -1;
    if (command == IA_CMD_DYNAMIC_PARAMS_CMDS_GET && direction == IA_CMD_OPT_GET) {
        dnaCmdList* list = static_cast<dnaCmdList*>(data);
        s32 count = 0;
        answers.word(count);
        list->cmd_cnt = count;
        const u32 filled = (u32)count % (IA_DNA_CMD_MAX + 1);
        for (u32 i = 0; i < filled; ++i) {
            s32 cmd = 0;
            if (!answers.word(cmd)) break;
            list->cmd_list[i] = (u32)cmd;
        }
        return result;
    }
    if (direction == IA_CMD_OPT_GET_PARAM_RNAGE) {
        ia_dynamic_params_attr_st* attr = static_cast<ia_dynamic_params_attr_st*>(data);
        answers.word(attr->attr_type);
        answers.word(attr->default_value);
        answers.word(attr->items_cnt);
        const u32 filled = (u32)attr->items_cnt % (IA_DNA_ITEM_MAX + 1);
        for (u32 k = 0; k < filled; ++k)
            if (!answers.word(attr->item[k])) break;
        return result;
    }
    // Single values: the next word.
    s32 value = 0;
    if (answers.word(value) && data != NULL && direction != IA_CMD_OPT_SET) memcpy(data, &value, sizeof value);
    return result;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzsupport::setUp();
    std::string path = std::string(PRAXEL_SAMPLE_TREE) + "/hd1/moduleConfig/sensorConfig/style/Style.xml";
    FILE* f = fopen(path.c_str(), "rb");
    if (f == NULL) abort();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) sampleStyle.append(buffer, n);
    fclose(f);
    return 0;
}

// Input: a flag byte (bit 0: the style text follows, up to a NUL, instead of the sample style; bit 1 and
// bit 2: the two show flags), then the ISP's answers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    std::string style = sampleStyle;
    size_t offset = 1;
    if (flags & 1) {
        const void* nul = memchr(data + 1, 0, size - 1);
        const size_t end = nul != NULL ? (size_t)(static_cast<const uint8_t*>(nul) - data) : size;
        style.assign(reinterpret_cast<const char*>(data) + 1, end - 1);
        offset = end < size ? end + 1 : size;
    }
    setshowWDRFalg((flags & 2) != 0);
    setshowBeawayFalg((flags & 4) != 0);

    // The style ends at a guard page: a parser that reads past its end stops the run there.
    fuzzsupport::GuardedText exact(style);

    answers.at = data + offset;
    answers.left = size - offset;
    std::string adapted;
    FUZZ_CHECK(getDnaStyle(exact.get(), adapted) == SNS_SUCCESS);
    // The sample style is well formed: whatever the ISP says, the adapted text is a document again.
    if (!(flags & 1)) {
        TiXmlDocument again;
        again.Parse(adapted.c_str(), 0, TIXML_ENCODING_UTF8);
        FUZZ_CHECK(!again.Error() && again.RootElement() != NULL);
    }

    // The same answers once more, now for the factory set, into exactly the room start-up gives it.
    answers.at = data + offset;
    answers.left = size - offset;
    KeyVal* factory = new KeyVal[100];
    u32 count = 0;
    getFctData(exact.get(), factory, &count);
    FUZZ_CHECK(count <= 100);
    delete[] factory;
    return 0;
}
