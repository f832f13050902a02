// Test seam: reaches into a controller to give it a scheme store without init, or to read and steer its state.
#include "ControllerProbe.h"

#include <stdlib.h>
#include <string.h>

#include "SensorKeyTable.h"
#include "SensorRuntime.h"

void SensorControllerProbe::install(const std::vector<std::vector<KeyVal>>& schemes, int current)
{
    const u32 nSchemes = (u32)schemes.size();
    const u32 nPairs = nSchemes > 0 ? (u32)schemes[0].size() : 0;
    g_stSysConf.nSchemeSum = nSchemes > 0 ? nSchemes - 1 : 0;
    KeyVal* block = static_cast<KeyVal*>(calloc(nSchemes * nPairs + 1, sizeof(KeyVal)));
    m_c.m_ppUserKeyVal = sensorRuntimeAlloc(nSchemes + 1);
    for (u32 s = 0; s < nSchemes; ++s) {
        m_c.m_ppUserKeyVal[s] = block + s * nPairs;
        if (nPairs > 0) memcpy(m_c.m_ppUserKeyVal[s], schemes[s].data(), nPairs * sizeof(KeyVal));
    }
    m_c.m_nKeyValSum = nPairs;
    m_c.m_pFctKeyVal = nSchemes > 0 ? m_c.m_ppUserKeyVal[nSchemes - 1] : nullptr;
    m_c.m_pstKeyValTmp = static_cast<KeyVal*>(calloc(nPairs + 1, sizeof(KeyVal)));
    m_c.m_pstKeyValWork = static_cast<KeyVal*>(calloc(100, sizeof(KeyVal)));
    // As init builds it: g_nKeyCmdNum rows (100 before a first build), the key rows at their start.
    const u32 nRows = g_nKeyCmdNum > kSensorKeyCmdRows ? g_nKeyCmdNum : kSensorKeyCmdRows;
    m_c.m_pKeyCmdMap = static_cast<keycmd*>(calloc(nRows, sizeof(keycmd)));
    fillKeyCmdRows(m_c.m_pKeyCmdMap);
    g_pKeyCmdMap = m_c.m_pKeyCmdMap;
    g_nKeyCmdNum = kSensorKeyCmdRows;
    m_c.m_nCurScheme = current;
    // Without a first switch the ISP's state is that of the records alone, compared as they say.
    SensorRuntime* runtime = sensorRuntimeOf(m_c.m_ppUserKeyVal);
    for (u32 pos = 0; pos < SNS_FCT_KEYVAL_MAX; ++pos) runtime->ispState[pos].store(SNS_ISP_AS_CACHED);
}

void SensorControllerProbe::release()
{
    if (m_c.m_ppUserKeyVal != nullptr) {
        free(m_c.m_ppUserKeyVal[0]);
        sensorRuntimeFree(m_c.m_ppUserKeyVal);
    }
    free(m_c.m_pstKeyValTmp);
    free(m_c.m_pstKeyValWork);
    free(m_c.m_pKeyCmdMap);
    g_pKeyCmdMap = nullptr;
    m_c.m_ppUserKeyVal = nullptr;
    m_c.m_pstKeyValTmp = nullptr;
    m_c.m_pstKeyValWork = nullptr;
    m_c.m_pKeyCmdMap = nullptr;
    m_c.m_pFctKeyVal = nullptr;
    m_c.m_nKeyValSum = 0;
    m_c.m_nCurScheme = -1;
    m_c.m_nLastScheme = -1;
}

void SensorControllerProbe::claimFlag(u32 bit)
{
    // The controller's own claim: set the bit in the step that finds no busy bit.
    u32 flags = m_c.m_nFlags.load();
    for (;;) {
        if ((flags & ISensorController::busy_flags) != 0) {
            std::this_thread::yield();
            flags = m_c.m_nFlags.load();
        } else if (m_c.m_nFlags.compare_exchange_weak(flags, flags | bit)) {
            return;
        }
    }
}

std::vector<KeyVal> SensorControllerProbe::schemeCopy(int s) const
{
    std::vector<KeyVal> pairs;
    if (m_c.m_ppUserKeyVal == nullptr || s < 0 || (u32)s > g_stSysConf.nSchemeSum) return pairs;
    const KeyVal* scheme = m_c.m_ppUserKeyVal[s];
    for (u32 i = 0; i < m_c.m_nKeyValSum; ++i)
        pairs.push_back(KeyVal{scheme[i].key, __atomic_load_n(&scheme[i].value, __ATOMIC_RELAXED)});
    return pairs;
}
