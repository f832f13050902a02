// Building and releasing the system configuration: module fields, device type, style documents.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "ModuleConfigure.h"
#include "SensorTypes.h"
#include "simhost.h"

namespace {

// Runs initSysConf and uinitSysConf on a device root filled with small fixture documents, then
// checks the SysConfig they leave and the text printed on the way. SetUp writes the style and
// diversity documents and the machine information, and gives the module its fields; init() reads
// all of that into conf. A test that starts more than once releases conf before the next init(),
// and TearDown releases what the last one left.
const char* const kMachineInfo = "/mnt/mtd/code/factory_setting/machineinfo.ini";
const char* const kStyleFolder = "/hd1/moduleConfig/sensorConfig/style/";
const char* const kDiversityFolder = "/hd1/moduleConfig/sensorConfig/styleDiversity/";

std::string fixture(const std::string& name) { return readTestData("sysconf", name); }

class SysConfTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With every pointer null, the release in TearDown has nothing to free even when a test
        // stops before its first init().
        memset(&conf, 0, sizeof conf);
        for (const char* name : {"Style.xml", "Style_dome.xml"}) root.writeFile(std::string(kStyleFolder) + name, fixture(name));
        for (const char* name : {"StyleDiversity.xml", "StyleDiversity_dome.xml"}) {
            root.writeFile(std::string(kDiversityFolder) + name, fixture(name));
        }
        setDeviceType(1);
        module.setModuleId(77);
        module.setParameters("(p=1)");
        module.setDetail("(max_scheme=2)(lens=zoom)");
    }
    void TearDown() override { uinitSysConf(&conf); }

    // The type is read from this file while initSysConf runs, so a change shows in conf only after
    // the next init().
    void setDeviceType(int type) const { root.writeFile(kMachineInfo, "[machine]\ndeviceType=" + std::to_string(type) + "\n"); }
    std::string init() {
        std::string out;
        // Success is expected here for every start, including those with missing documents or an
        // unknown type: such problems show in the printed text and the style, not in the status.
        EXPECT_EQ(SNS_SUCCESS, captured(out, [&] { return initSysConf(module, &conf); }));
        return out;
    }
    // The marker keeps a null pointer apart from an empty text, so a comparison with "" fails when
    // no style was set at all.
    std::string style() const { return conf.szUIStyle ? conf.szUIStyle : "<null>"; }

    DeviceRoot root{""};
    ModuleConfigure module;
    SysConfig conf;
};

TEST_F(SysConfTest, DeviceTypeChoosesTheDocuments) {
    struct Case {
        int type;
        const char* style;      // the name of the style document's root, "" for none
        const char* diversity;  // the file name loaded
        bool reported;
    };
    // Types 8 and 9 share the camera documents and 104 shares the dome ones. Type 5 is unknown: it
    // is reported and gets no style, yet the dome diversity document is still loaded.
    const Case cases[] = {
        {1, "camera", "StyleDiversity.xml", false},  {4, "dome", "StyleDiversity_dome.xml", false},
        {8, "camera", "StyleDiversity.xml", false},  {9, "camera", "StyleDiversity.xml", false},
        {104, "dome", "StyleDiversity_dome.xml", false}, {5, "", "StyleDiversity_dome.xml", true},
    };
    root.setDebug(7);  // the loads show as debug traces
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The next init() sets szUIStyle anew, so the text of the round before has to be released
        // first.
        uinitSysConf(&conf);
        setDeviceType(c.type);
        std::string out = init();
        EXPECT_EQ(c.type, conf.nDeviceType);
        EXPECT_NE(std::string::npos, out.find(std::string("open file:") + kDiversityFolder + c.diversity + "\n")) << out;
        const std::string typeReport = "machineinfo, devicetype(" + std::to_string(c.type) + ") error, must be 1 or 4 or 8 or 9 or 104\n";
        // Comparing with the flag checks both ways: the report must appear for type 5 and must be
        // absent for the others.
        EXPECT_EQ(c.reported, out.find(typeReport) != std::string::npos) << out;
        // The report's check lists every known type; the lookup the tools use gives the documents just read.
        const std::string check =
            "DEVICE_TYPE_CAMERA == p_stSysConf->nDeviceType || DEVICE_TYPE_DOME == p_stSysConf->nDeviceType || "
            "DEVICE_TYPE_LPR == p_stSysConf->nDeviceType || DEVICE_TYPE_FISHEYE == p_stSysConf->nDeviceType || "
            "DEVICE_TYPE_DOMECORE == p_stSysConf->nDeviceType   ~~~Assertion failed.";
        EXPECT_EQ(c.reported, out.find(check) != std::string::npos) << out;
        const DeviceKind* kind = findDeviceKind(c.type);
        EXPECT_EQ(c.reported, kind == nullptr);
        // The lookup returns null for type 5, so its file names can be compared only for known
        // types.
        if (kind != nullptr) {
            EXPECT_EQ(std::string(kDiversityFolder) + c.diversity, kind->szDiversityFile);
            EXPECT_NE(std::string::npos, out.find(std::string("open file:") + kind->szStyleFile + "\n")) << out;
        }
        if (*c.style == '\0') {
            EXPECT_EQ("", style());
            // The style folder ends in "style/" and the diversity folder in "styleDiversity/", so
            // the diversity document that type 5 does load cannot match this search.
            EXPECT_EQ(std::string::npos, out.find(std::string("open file:") + kStyleFolder)) << out;
        } else {
            EXPECT_NE(std::string::npos, style().find(std::string("<style name=\"") + c.style + "\">")) << style();
            // The merge ran: the diversity document of the same family added its tab.
            const char* added = c.diversity == std::string("StyleDiversity.xml") ? "from_camera_diversity"
                                                                                  : "from_dome_diversity";
            EXPECT_NE(std::string::npos, style().find(added)) << style();
            EXPECT_EQ(std::string::npos, out.find("[sensor assert]")) << out;
        }
    }
}

TEST_F(SysConfTest, ModuleConfigurationIsCopied) {
    // A field that init() skipped would keep this pattern and fail below. The old contents are not
    // valid pointers, so conf must not be released between this line and init().
    memset(&conf, 0xAB, sizeof conf);  // every field is set afresh, the language records emptied
    init();
    EXPECT_EQ(77u, conf.moduleConfig.nModuleId);
    EXPECT_STREQ("xxx", conf.moduleConfig.szReserved1);
    EXPECT_STREQ("xxx", conf.moduleConfig.szReserved2);
    EXPECT_STREQ("(p=1)", conf.moduleConfig.szParameters);
    EXPECT_STREQ("(max_scheme=2)(lens=zoom)", conf.moduleConfig.szDetail);
    EXPECT_EQ(2u, conf.nSchemeSum);
    EXPECT_EQ(0u, conf.nLanguageNum);
    EXPECT_EQ(nullptr, conf.pstLanguage);
    EXPECT_EQ(1, conf.nDeviceType);
}

TEST_F(SysConfTest, SchemeCountComesFromTheDetail) {
    struct Case {
        const char* detail;
        u32 schemes;
    };
    // The default of 4 applies when max_scheme is absent. When it is present but not a number, as
    // in "abc", the count is 0 and not the default.
    const Case cases[] = {{"(lens=zoom)", 4}, {"(max_scheme=2)", 2}, {"(max_scheme=abc)", 0}, {"", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        uinitSysConf(&conf);
        module.setDetail(c.detail);
        init();
        EXPECT_EQ(c.schemes, conf.nSchemeSum);
    }
}

TEST_F(SysConfTest, LongTextsAreCutToTheirFields) {
    module.setParameters(std::string(300, 'p'));
    // The detail is 14 + 600 = 614 characters long and is cut to 511. The scheme count stands at
    // its front, so it is found in spite of the cut.
    module.setDetail("(max_scheme=3)" + std::string(600, 'd'));
    init();
    EXPECT_EQ(std::string(255, 'p'), conf.moduleConfig.szParameters);
    EXPECT_EQ(511u, strlen(conf.moduleConfig.szDetail));
    EXPECT_EQ(3u, conf.nSchemeSum);
    // The device type still reads 1, so the long texts did not run over it.
    EXPECT_EQ(1, conf.nDeviceType);
}

TEST_F(SysConfTest, MissingInputsAreReportedAndPassedOver) {
    struct Case {
        const char* name;
        const char* missing;  // device path removed before the start
        std::vector<std::string> reports;
        const char* styleHolds;  // "" for an empty style
    };
    // Without machine information the type stays 0, which is unknown, so the style is empty.
    // Without the diversity document the style is kept unmerged. Without the style document the
    // style is empty, although the diversity document is present.
    const Case cases[] = {
        {"machine information", kMachineInfo,
         {"SystemInfoParser::parseMachineInfo(\"/mnt/mtd/code/factory_setting/machineinfo.ini\", machineInfo)   "
          "~~~Assertion failed.",
          "machineinfo, devicetype(0) error"},
         ""},
        {"diversity document", "/hd1/moduleConfig/sensorConfig/styleDiversity/StyleDiversity.xml",
         {"loadFromFile(strStyleDivFileName.c_str(), ui_styleDiversity, getFileLen(strStyleDivFileName.c_str())) > 0   "
          "~~~Assertion failed.",
          "NULL != (node_first = doc_style_div.RootElement())"},
         "<style name=\"camera\">"},
        {"style document", "/hd1/moduleConfig/sensorConfig/style/Style.xml",
         {"loadFromFile(strStyleFileName.c_str(), p_stSysConf->szUIStyle, getFileLen(strStyleFileName.c_str())) > 0   "
          "~~~Assertion failed.",
          "doc_style.LoadMem(*ui_style, TIXML_ENCODING_UTF8)"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uinitSysConf(&conf);
        // Writes back the file that the case before removed. The release has to come first,
        // because SetUp zeroes conf and would lose the pointer to the last style.
        SetUp();
        root.removeFile(c.missing);
        std::string out = init();
        for (const std::string& report : c.reports) EXPECT_NE(std::string::npos, out.find(report)) << out;
        if (*c.styleHolds == '\0') {
            EXPECT_EQ("", style());
        } else {
            EXPECT_NE(std::string::npos, style().find(c.styleHolds)) << style();
            EXPECT_EQ(std::string::npos, style().find("from_camera_diversity")) << style();
        }
    }
}

TEST_F(SysConfTest, ReleaseFreesTheTextsAndKeepsTheModuleFields) {
    init();
    ASSERT_NE(nullptr, conf.szUIStyle);
    std::vector<UILanguageRes> languages(2);
    memset(languages.data(), 0, languages.size() * sizeof(UILanguageRes));
    // The release frees these texts, so each needs its own heap copy. The second record has no
    // common file, which covers a null text among the set ones.
    languages[0].szLanguageFile = strdup("/hd1/lang/en.xml");
    languages[0].szCommonFile = strdup("/hd1/lang/common.xml");
    languages[1].szLanguageFile = strdup("/hd1/lang/de.xml");
    conf.pstLanguage = languages.data();
    conf.nLanguageNum = 2;

    uinitSysConf(&conf);
    EXPECT_EQ(nullptr, conf.szUIStyle);
    for (const UILanguageRes& language : languages) {
        EXPECT_EQ(nullptr, language.szLanguageFile);
        EXPECT_EQ(nullptr, language.szCommonFile);
    }
    EXPECT_EQ(languages.data(), conf.pstLanguage) << "the array itself is the host's";
    EXPECT_EQ(77u, conf.moduleConfig.nModuleId);
    EXPECT_STREQ("(p=1)", conf.moduleConfig.szParameters);
    EXPECT_STREQ("(max_scheme=2)(lens=zoom)", conf.moduleConfig.szDetail);
    // The vector ends with this body, before TearDown releases conf again, so conf must not keep
    // pointing into it.
    conf.pstLanguage = nullptr;
    conf.nLanguageNum = 0;
    uinitSysConf(&conf);  // a second release frees nothing twice
}

}  // namespace
