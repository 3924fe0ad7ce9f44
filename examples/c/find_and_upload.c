/* Finds the module at an address (255.255.255.255: every module on the
 * local network), logs in and uploads a web image, through libkst.
 *
 *   cc find_and_upload.c $(pkg-config --cflags --libs kst) -o find_and_upload
 *   ./find_and_upload 127.0.0.1 webimage secret
 *
 * On Windows, with kst.h and the import library kst.lib (or libkst.dll.a):
 *   cl find_and_upload.c kst.lib ws2_32.lib
 *   x86_64-w64-mingw32-gcc find_and_upload.c -L. -lkst -lws2_32
 *
 * Exit status 0 when the image was uploaded, 1 when a step failed, 2 for
 * wrong arguments. */
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <stdio.h>
#include <string.h>

#include <kst.h>

struct search_state {
    DeviceRecord first;
    int found;
};

static void print_module(const DeviceRecord* record) {
    char address[INET_ADDRSTRLEN];
    struct in_addr in = {.s_addr = record->ipAddress};
    inet_ntop(AF_INET, &in, address, sizeof address);
    const uint8_t* m = record->macAddress;
    printf("found model %u, MAC %02X:%02X:%02X:%02X:%02X:%02X, address %s\n",
           (unsigned)record->modelId, m[0], m[1], m[2], m[3], m[4], m[5], address);
}

/* Called with each module found, and with NULL at the end of each round. */
static int32_t on_module(void* context, const DeviceRecord* record) {
    struct search_state* state = context;
    if (record) {
        print_module(record);
        if (!state->found++) state->first = *record;
    }
    return 1;
}

static int failed(const char* step, int32_t code) {
    fprintf(stderr, "find_and_upload: %s: %s (%d)\n", step, kst_ResultText(code), (int)code);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: find_and_upload ADDRESS IMAGE [PASSWORD]\n");
        return 2;
    }
    struct in_addr target;
    if (inet_pton(AF_INET, argv[1], &target) != 1) {
        fprintf(stderr, "find_and_upload: not an IPv4 address: %s\n", argv[1]);
        return 2;
    }
    const char* password = argc == 4 ? argv[3] : "";

    struct search_state state;
    memset(&state, 0, sizeof state);
    kst_SetSearchTiming(1000, 2); /* two rounds of one second */
    int32_t r = kst_EnumSearchEx(target.s_addr, on_module, &state);
    if (r != KST_OK) return failed("search", r);
    if (!state.found) {
        fprintf(stderr, "find_and_upload: no module answered at %s\n", argv[1]);
        return 1;
    }
    int32_t slot = -1;
    if ((r = kst_Attach(&state.first, &slot)) != KST_OK) return failed("attach", r);
    if ((r = kst_Login(slot, password)) != KST_OK) return failed("login", r);
    if ((r = kst_UpdateFs(slot, argv[2])) != KST_OK) return failed("upload", r);
    printf("uploaded %s\n", argv[2]);
    return 0;
}
