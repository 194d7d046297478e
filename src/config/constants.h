// Every path, file name and history key that more than one component knows.
#pragma once

#include <initializer_list>
#include <string_view>

namespace Tonmerk::Zun::Constants {

// Pieces of paths. Each starts and ends with a slash, so a joined path holds two wherever pieces
// meet. Stored names depend on that: nothing collapses them.
inline constexpr char ZUN_DIR[] = "/zun/";
inline constexpr char ENROLL_DIR[] = "/enroll/";
inline constexpr char AUTOLEARN_DIR[] = "/autolearn/";
inline constexpr char TMP_DIR[] = "/tmp/";
inline constexpr char PCM_DIR[] = "/pcm/";
inline constexpr char IVECTOR_DIR[] = "/ivector/";
inline constexpr char IV_DIR[] = "/iv/";
inline constexpr char GHMM_DIR[] = "/ghmm/";
inline constexpr char TD_DIR[] = "/td/";
inline constexpr char TI_DIR[] = "/ti/";
inline constexpr char CACHE_DIR[] = "/cache/";
inline constexpr char HIGH_ALG_DIR[] = "/high_alg/";
inline constexpr char HIGH_ASR_DIR[] = "/high_asr/";
inline constexpr char TRAIN_HIGH_DIR[] = "/train_high/";
inline constexpr char TRAIN_LOW_DIR[] = "/train_low/";
inline constexpr char TEST_DIR[] = "/test/";
inline constexpr char MODEL_DIR[] = "/model/";
inline constexpr char TEMPLATE_DIR[] = "/template/";
inline constexpr char TPL_DIR[] = "/tpl/";
inline constexpr char BACKUP_DIR[] = "/backup/";

// Folders to append to a data directory. "ghmm" is the GMM scorer's, "ivector" the embedding
// scorers'.
inline constexpr char GHMM_ENROLL_MODEL_DIR[] = "/zun//enroll//ghmm/";
inline constexpr char GHMM_LEARN_MODEL_DIR[] = "/zun//autolearn//ghmm//model/";
inline constexpr char IVECTOR_ENROLL_MODEL_DIR[] = "/zun//enroll//ivector/";
inline constexpr char IVECTOR_LEARN_MODEL_DIR[] = "/zun//autolearn//ivector//model/";
inline constexpr char IVECTOR_TEMPLATE_DIR[] = "/zun//autolearn//ivector//template/";
inline constexpr char IVECTOR_CACHE_TEMPLATE_DIR[] = "/zun//autolearn//ivector//cache//template/";
inline constexpr char IVECTOR_TEMPLATE_HIGH_ALG_DIR[] =
    "/zun//autolearn//ivector//template//high_alg/";
inline constexpr char IVECTOR_TEMPLATE_HIGH_ASR_DIR[] =
    "/zun//autolearn//ivector//template//high_asr/";
inline constexpr char IVECTOR_CACHE_TRAIN_HIGH_DIR[] =
    "/zun//autolearn//ivector//cache//train_high/";
inline constexpr char IVECTOR_CACHE_TRAIN_LOW_DIR[] = "/zun//autolearn//ivector//cache//train_low/";

// Names in the trusted application's storage. They are never opened as local files.
inline constexpr char SEC_STORAGE_ZUN_DIR[] = "sec_storage_data/zun";
inline constexpr char SEC_GHMM_ENROLL_DIR[] = "sec_storage_data/zun/enroll//ghmm/";
inline constexpr char SEC_GHMM_LEARN_DIR[] = "sec_storage_data/zun/autolearn//ghmm/";
inline constexpr char SEC_IV_ENROLL_DIR[] = "sec_storage_data/zun/enroll//iv/";
inline constexpr char SEC_IV_LEARN_MODEL_FILE[] =
    "sec_storage_data/zun/autolearn//iv/learn_model.pb";
inline constexpr char SEC_IV_TPL_DIR[] = "sec_storage_data/zun/iv//tpl/";
inline constexpr char SEC_RVECTOR_TA_MODEL_FILE[] =
    "sec_storage_data/zun/iv/tpl/rvector_ta_model.pb";

// Where the device keeps the network model. Open them through Platform::DevicePath.
inline constexpr char IVECTOR_DM_VENDOR_FILE[] = "/vendor/etc/models/Zun/build/Ivector.dm";
inline constexpr char IVECTOR_DM_ODM_FILE[] = "/odm/etc/audio/Solmere/Ivector.dm";
inline constexpr char ODM_AUDIO_DIR[] = "/odm/etc/audio/Solmere/";
inline constexpr char IVECTOR_DM_NAME[] = "Ivector.dm";

// Model files. The two file names also select the threshold tables, and LEARN_MODEL_NAME is the
// top-level history key that counts the learnings merged into that model.
inline constexpr char ENROLL_NAME[] = "enroll";
inline constexpr char LEARN_NAME[] = "learn";
inline constexpr char ENROLL_MODEL_NAME[] = "enroll_model.pb";
inline constexpr char LEARN_MODEL_NAME[] = "learn_model.pb";

// The one speaker's committed enrolment recordings, and the mark that stands while they may be a
// previous speaker's: nothing may take them for the enrolled speaker's then.
inline constexpr char ENROLL_PCM_DIR[] = "/zun//enroll//pcm/";
inline constexpr char ENROLL_PCM_IN_DOUBT_MARK[] = "/zun//enroll/recordings_in_doubt";

// Documents in ZUN_DIR.
inline constexpr char HISTORY_FILE_NAME[] = "zun_history_info.dat";
inline constexpr char MODELS_INFO_FILE_NAME[] = "zun_models_info.json";

// The text of text-independent models, and of the configuration entry that serves any other text.
inline constexpr char DEFAULT_TEXT[] = "Default";

// The product's own wake-up phrase.
inline constexpr char DEFAULT_WAKEUP_PHRASE[] = "TuvoTuvo";

// The history value of a statistic that has not been measured yet.
inline constexpr char NOT_MEASURED[] = "N/A";

// History: top-level nodes.
inline constexpr char PELMOR_ZUN_INFO[] = "PelmorZunInfo";
inline constexpr char PELMOR_LEARN_INFO[] = "PelmorLearnInfo";
inline constexpr char AUTOLEARN_INFO[] = "AutolearnInfo";
inline constexpr char ZUN_INFO[] = "ZunInfo";
inline constexpr char ENERGY[] = "Energy";
inline constexpr char FILTER_INFO[] = "FilterInfo";
inline constexpr char ENG_INFO[] = "engInfo";

// History: top-level integers.
inline constexpr char ENROLL_TIME[] = "EnrollTime";
inline constexpr char SERVICE_STATE[] = "ServiceState";
inline constexpr char XVECTOR_ENROLL_RESULT[] = "XvectorEnrollResult";
inline constexpr char UPDATA_MODEL_TIME[] = "UPDATA_MODEL_TIME";
inline constexpr char SET_ENCRYPT[] = "set_encrypt";

// History: keys of PELMOR_ZUN_INFO.
inline constexpr char VERSION[] = "Version";
inline constexpr char STATE_FROM[] = "StateFrom";
inline constexpr char STATE_TO[] = "StateTo";
inline constexpr char GENDER_RESULT[] = "GenderResult";
inline constexpr char GENDER_SCORE[] = "GenderScore";
inline constexpr char GENDER_THRESHOLD[] = "GenderThreshold";

// History: keys of an algorithm's node in PELMOR_ZUN_INFO. The learning statistics use the three
// score keys too.
inline constexpr char ENROLL_MODEL_SCORE[] = "EnrollModelScore";
inline constexpr char ENROLL_MODEL_THRESHOLD[] = "EnrollModelThreshold";
inline constexpr char LEARN_MODEL_SCORE[] = "LearnModelScore";
inline constexpr char LEARN_MODEL_SCORE_LIST[] = "LearnModelScoreList";
inline constexpr char LEARN_MODEL_THRESHOLD[] = "LearnModelThreshold";
inline constexpr char THRESHOLD_STRATEGY_TYPE[] = "ThresholdStrategyType";
inline constexpr char LEARN_CACHE_MODEL_SCORE[] = "LearnCacheModelScore";
inline constexpr char NPU_COMPUTE_RESULT[] = "NpuComputeResult";
inline constexpr char NPU_ERROR_TIMES[] = "NpuErrorTimes";
inline constexpr char NPU_NORMAL_TIMES[] = "NpuNormalTimes";
inline constexpr char NPU_SYNC_ERROR_TIMES[] = "NpuSyncErrorTimes";
inline constexpr char NPU_SYNC_NORMAL_TIMES[] = "NpuSyncNormalTimes";
inline constexpr char NPU_SYNC_RUN_TIME_OUT[] = "NpuSyncRunTimeOut";
inline constexpr char NPU_SYNC_RET[] = "NpuSyncRet";
inline constexpr char MODEL_NUM[] = "ModelNum";
inline constexpr char SEN[] = "Sen";

// History: keys of PELMOR_LEARN_INFO.
inline constexpr char SNR[] = "Snr";
inline constexpr char HIGH_CONFIDENCE_RESULT[] = "HighConfidenceResult";

// History: keys of an algorithm's node in PELMOR_LEARN_INFO.
inline constexpr char LATEST_LEARN_RESULT[] = "LatestLearnResult";
inline constexpr char LEARN_TIMES[] = "LearnTimes";
inline constexpr char LEARN_MODEL_UPDATE_TIMES[] = "LearnModelUpdateTimes";
inline constexpr char TEST_PCM_ON_NEW_MODEL_SCORES[] = "TestPcmOnNewModelScores";
inline constexpr char TEST_PCM_ON_ENROLL_MODEL_SCORES[] = "TestPcmOnEnrollModelScores";
inline constexpr char TEST_PCM_ON_LEARN_MODEL_SCORES[] = "TestPcmOnLearnModelScores";
inline constexpr char ENROLL_PCM_ON_NEW_MODEL_SCORES[] = "EnrollPcmOnNewModelScores";
inline constexpr char TEST_PCM_UPDATE_TIME[] = "TestPcmUpdateTime";
inline constexpr char TEST_PCM_NUM[] = "TestPcmNum";
inline constexpr char TRAIN_PCM_UPDATE_TIME[] = "TrainPcmUpdateTime";
inline constexpr char TRAIN_HIGH_PCM_NUM[] = "TrainHighPcmNum";
inline constexpr char TRAIN_LOW_PCM_NUM[] = "TrainLowPcmNum";
inline constexpr char TRAIN_CACHE_PCM_UPDATE_TIME[] = "TrainCachePcmUpdateTime";
inline constexpr char TRAIN_HIGH_CACHE_PCM_NUM[] = "TrainHighCachePcmNum";
inline constexpr char TRAIN_LOW_CACHE_PCM_NUM[] = "TrainLowCachePcmNum";
inline constexpr char ALG_PCM_UPDATE[] = "AlgPcmUpdate";
inline constexpr char ALG_PCM_NUM[] = "AlgPcmNum";
inline constexpr char ASR_PCM_UPDATE[] = "AsrPcmUpdate";
inline constexpr char ASR_PCM_NUM[] = "AsrPcmNum";

// History: the x-vector node of AUTOLEARN_INFO, which lists models in the trusted application.
inline constexpr char TEMPLATE_MODEL_PATH[] = "TemplateModelPath";
inline constexpr char TEMPLATE_CACHE_MODEL_PATH[] = "TemplateCacheModelPath";
inline constexpr char LEARN_MODEL_PATH[] = "LearnModelPath";
inline constexpr char HIGH_ALG_MODEL_PATH[] = "HighAlgModelPath";
inline constexpr char HIGH_ASR_MODEL_PATH[] = "HighAsrModelPath";

// History: keys of ZUN_INFO, the persisted state.
inline constexpr char ZUN_L1_ORIGINAL_STATE[] = "ZunL1OriginalState";
inline constexpr char ZUN_L2_ORIGINAL_STATE[] = "ZunL2OriginalState";
inline constexpr char ZUN_L3_ORIGINAL_STATE[] = "ZunL3OriginalState";
inline constexpr char ZUN_L1_CURRENT_STATE[] = "ZunL1CurrentState";
inline constexpr char ZUN_L2_CURRENT_STATE[] = "ZunL2CurrentState";
inline constexpr char ZUN_L3_CURRENT_STATE[] = "ZunL3CurrentState";

// History: keys of ENERGY. A recording's key is the prefix and its file name.
inline constexpr char ENERGY_PREFIX[] = "Energy_";
inline constexpr char AVG_ENERGY_PREFIX[] = "AvgEnergy_";

// History: the entries of FILTER_INFO, named by the prefix and a recording's file name.
inline constexpr char FILTER_PREFIX[] = "filter_";
inline constexpr char FILTER_ENABLE[] = "filter_enable";
inline constexpr char FILTER_CUTOFF_FREQ[] = "filter_cutoff_freq";

// History: the key of ENG_INFO that holds the region.
inline constexpr char SET_AREA[] = "set_area";

// Whether `joined` is the pieces one after another. Files already stored follow these paths, so a
// piece and the paths built of it must never drift apart.
constexpr bool IsJoined(std::string_view joined, std::initializer_list<std::string_view> pieces) {
  for (const std::string_view piece : pieces) {
    if (!joined.starts_with(piece)) return false;
    joined.remove_prefix(piece.size());
  }
  return joined.empty();
}

static_assert(IsJoined(GHMM_ENROLL_MODEL_DIR, {ZUN_DIR, ENROLL_DIR, GHMM_DIR}));
static_assert(IsJoined(ENROLL_PCM_DIR, {ZUN_DIR, ENROLL_DIR, PCM_DIR}));
static_assert(IsJoined(GHMM_LEARN_MODEL_DIR, {ZUN_DIR, AUTOLEARN_DIR, GHMM_DIR, MODEL_DIR}));
static_assert(IsJoined(IVECTOR_ENROLL_MODEL_DIR, {ZUN_DIR, ENROLL_DIR, IVECTOR_DIR}));
static_assert(IsJoined(IVECTOR_LEARN_MODEL_DIR, {ZUN_DIR, AUTOLEARN_DIR, IVECTOR_DIR, MODEL_DIR}));
static_assert(IsJoined(IVECTOR_TEMPLATE_DIR, {ZUN_DIR, AUTOLEARN_DIR, IVECTOR_DIR, TEMPLATE_DIR}));
static_assert(IsJoined(IVECTOR_CACHE_TEMPLATE_DIR,
                       {ZUN_DIR, AUTOLEARN_DIR, IVECTOR_DIR, CACHE_DIR, TEMPLATE_DIR}));
static_assert(IsJoined(IVECTOR_TEMPLATE_HIGH_ALG_DIR,
                       {ZUN_DIR, AUTOLEARN_DIR, IVECTOR_DIR, TEMPLATE_DIR, HIGH_ALG_DIR}));
static_assert(IsJoined(IVECTOR_TEMPLATE_HIGH_ASR_DIR,
                       {ZUN_DIR, AUTOLEARN_DIR, IVECTOR_DIR, TEMPLATE_DIR, HIGH_ASR_DIR}));
static_assert(IsJoined(IVECTOR_CACHE_TRAIN_HIGH_DIR,
                       {ZUN_DIR, AUTOLEARN_DIR, IVECTOR_DIR, CACHE_DIR, TRAIN_HIGH_DIR}));
static_assert(IsJoined(IVECTOR_CACHE_TRAIN_LOW_DIR,
                       {ZUN_DIR, AUTOLEARN_DIR, IVECTOR_DIR, CACHE_DIR, TRAIN_LOW_DIR}));
static_assert(IsJoined(SEC_GHMM_ENROLL_DIR, {SEC_STORAGE_ZUN_DIR, ENROLL_DIR, GHMM_DIR}));
static_assert(IsJoined(SEC_GHMM_LEARN_DIR, {SEC_STORAGE_ZUN_DIR, AUTOLEARN_DIR, GHMM_DIR}));
static_assert(IsJoined(SEC_IV_ENROLL_DIR, {SEC_STORAGE_ZUN_DIR, ENROLL_DIR, IV_DIR}));
static_assert(IsJoined(SEC_IV_LEARN_MODEL_FILE,
                       {SEC_STORAGE_ZUN_DIR, AUTOLEARN_DIR, IV_DIR, LEARN_MODEL_NAME}));
static_assert(IsJoined(SEC_IV_TPL_DIR, {SEC_STORAGE_ZUN_DIR, IV_DIR, TPL_DIR}));
static_assert(IsJoined(ENROLL_MODEL_NAME, {ENROLL_NAME, "_model.pb"}));
static_assert(IsJoined(LEARN_MODEL_NAME, {LEARN_NAME, "_model.pb"}));

}  // namespace Tonmerk::Zun::Constants
