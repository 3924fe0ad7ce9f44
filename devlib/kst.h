#ifndef FOLIOFORGE_KST_H
#define FOLIOFORGE_KST_H
/* Public interface of the Tavorlink device access library.
 * Plain C types and C linkage, so tools in other languages can load it.
 * Every operation returns 1 for success or one of the negative KST_ codes.
 *
 * Threads: the calls that take a slot (kst_GetFsInfo, kst_Login,
 * kst_SetDeviceTiming, kst_UpdateFs, kst_DownloadFs, kst_SetProgressCallback,
 * kst_Detach) may run at the same time on different threads as long as each
 * slot is used by one thread at a time; so may kst_Attach, kst_ResultText,
 * kst_SetSearchTiming and kst_EnumSearchListEx. Searches run one after the
 * other. kst_Initialize, kst_EnumSearch and kst_EnumSearchEx empty the device
 * table first: call them only while no other thread uses a slot. A progress
 * callback runs on the thread of its slot's transfer. The temporary
 * neighbour entries and host routes are shared between threads and removed
 * when the last exchange that needs them ends. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One module as discovery found it. Copied whole by callers. */
typedef struct DeviceRecord {
    uint32_t productCode;   /* as received, little-endian */
    uint16_t modelId;       /* as received, little-endian */
    uint16_t flags;         /* bit 0: found by a search addressed to it */
    uint32_t ipAddress;     /* network byte order: what the module reports */
    uint32_t sourceAddress; /* network byte order: where every later exchange goes */
    uint32_t localAddress;  /* network byte order: host interface that heard it */
    uint8_t macAddress[6];
} DeviceRecord;

typedef struct RequestTiming {
    int32_t timeoutMs; /* one wait for a reply */
    int32_t retries;   /* requests per exchange, or rounds per search */
} RequestTiming;

enum { KST_DEVICE_FLAG_ADDRESSED = 1, KST_MAX_SLOTS = 512, KST_FSINFO_SIZE = 48 };

/* Public result codes. */
enum {
    KST_OK = 1,
    KST_FATAL = -1,
    KST_TIMEOUT = -2,
    KST_SOCKET_FAIL = -3,
    KST_USER_BREAK = -4,
    KST_INVALID_PARAMETER = -5,
    KST_OPEN_FILE_FAIL = -6,
    KST_LENGTH_ERROR = -7,
    KST_FORMAT_ERROR = -9,
    KST_TABLE_FULL = -10,
    KST_NO_MEMORY = -11,
    KST_NOT_LOGGED_IN = -12
};

/* Called with each newly found module and with NULL at the end of each
 * search round. Return 0 to break the search off. The record belongs to the
 * search: copy what you want to keep. */
typedef int32_t (*kst_SearchCallback)(const DeviceRecord* record);
/* The same, with the context pointer given to kst_EnumSearchEx handed back
 * unchanged, so a caller needs no global to find its own state. */
typedef int32_t (*kst_SearchCallbackEx)(void* context, const DeviceRecord* record);

/* What a transfer is doing when it reports progress. SENDING and RECEIVING
 * count image bytes (total: the image's length; for a download, what the
 * module has announced so far). WAITING counts milliseconds of the wait for
 * the module's answer after the last byte went out (total: the longest that
 * wait may last). */
enum { KST_PROGRESS_SENDING = 1, KST_PROGRESS_RECEIVING = 2, KST_PROGRESS_WAITING = 3 };

/* Called on the thread of the transfer, with the context pointer given to
 * kst_SetProgressCallback, at least once a second while anything moves. */
typedef void (*kst_ProgressCallback)(void* context, int32_t phase, uint64_t done, uint64_t total);

int32_t kst_Initialize(void);
void kst_SetSearchTiming(int32_t timeoutMs, int32_t retries);
int32_t kst_SetDeviceTiming(int32_t slot, int32_t timeoutMs, int32_t retries);
int32_t kst_Attach(const DeviceRecord* record, int32_t* slotOut);
/* ip in network byte order; 0 and 0xFFFFFFFF broadcast. */
int32_t kst_EnumSearch(uint32_t ip, kst_SearchCallback callback);
int32_t kst_EnumSearchEx(uint32_t ip, kst_SearchCallbackEx callback, void* context);
/* One search for many modules: every address of the list is asked in the
 * same exchange (0 or 0xFFFFFFFF in the list adds a broadcast). The callback
 * is called as for kst_EnumSearchEx, once for each module that answers; the
 * search ends as soon as every listed address answered (with a broadcast,
 * after the rounds of kst_SetSearchTiming), else after that many rounds
 * without a new answer, and returns KST_OK whoever answered. It does not
 * empty the device table, so other threads may go on using their slots. */
int32_t kst_EnumSearchListEx(const uint32_t* addresses, int32_t count,
                             kst_SearchCallbackEx callback, void* context);
int32_t kst_GetFsInfo(int32_t slot, uint8_t* info /* KST_FSINFO_SIZE bytes */);
int32_t kst_Login(int32_t slot, const char* password);
int32_t kst_UpdateFs(int32_t slot, const char* imageFile);
/* The result code in words, for messages: a static, never NULL text for
 * every code, "unknown result code" for one the library does not return. */
const char* kst_ResultText(int32_t code);
/* Reads the module's web image into imageFile, which takes that name only
 * when the whole image arrived; the library does not look inside it. */
int32_t kst_DownloadFs(int32_t slot, const char* imageFile);
/* The progress of the slot's later uploads and downloads; a NULL callback
 * turns it off. */
int32_t kst_SetProgressCallback(int32_t slot, kst_ProgressCallback callback, void* context);

/* Gives the slot back: closes its session and empties it for the next
 * kst_Attach, so that a program working through many modules keeps few
 * slots. KST_INVALID_PARAMETER when the slot was not attached. */
int32_t kst_Detach(int32_t slot);

#ifdef __cplusplus
}
#endif

#endif
