#!/usr/bin/env python3
"""Finds the module at an address (255.255.255.255: every module on the
local network), logs in and uploads a web image, through libkst.so.1 and
ctypes.

    python3 find_and_upload.py 127.0.0.1 webimage secret

Exit status 0 when the image was uploaded, 1 when a step failed, 2 for wrong
arguments. KST_LIBRARY names another copy of the library to load.
"""
import argparse
import ctypes
import ipaddress
import os
import sys


class DeviceRecord(ctypes.Structure):
    # The layout of DeviceRecord in kst.h (28 bytes).
    _fields_ = [
        ("productCode", ctypes.c_uint32),
        ("modelId", ctypes.c_uint16),
        ("flags", ctypes.c_uint16),
        ("ipAddress", ctypes.c_uint32),      # network byte order
        ("sourceAddress", ctypes.c_uint32),  # network byte order
        ("localAddress", ctypes.c_uint32),   # network byte order
        ("macAddress", ctypes.c_uint8 * 6),
    ]


KST_OK = 1
SearchCallbackEx = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p,
                                    ctypes.POINTER(DeviceRecord))


def load(path):
    lib = ctypes.CDLL(path)
    lib.kst_SetSearchTiming.argtypes = [ctypes.c_int32, ctypes.c_int32]
    lib.kst_SetSearchTiming.restype = None
    lib.kst_EnumSearchEx.argtypes = [ctypes.c_uint32, SearchCallbackEx, ctypes.c_void_p]
    lib.kst_Attach.argtypes = [ctypes.POINTER(DeviceRecord), ctypes.POINTER(ctypes.c_int32)]
    lib.kst_Login.argtypes = [ctypes.c_int32, ctypes.c_char_p]
    lib.kst_UpdateFs.argtypes = [ctypes.c_int32, ctypes.c_char_p]
    lib.kst_ResultText.argtypes = [ctypes.c_int32]
    lib.kst_ResultText.restype = ctypes.c_char_p
    for name in ("kst_EnumSearchEx", "kst_Attach", "kst_Login", "kst_UpdateFs"):
        getattr(lib, name).restype = ctypes.c_int32
    return lib


def network_order(address):
    return int.from_bytes(ipaddress.IPv4Address(address).packed, sys.byteorder)


def describe(record):
    address = ipaddress.IPv4Address(record.ipAddress.to_bytes(4, sys.byteorder))
    mac = ":".join(f"{b:02X}" for b in record.macAddress)
    return f"model {record.modelId}, MAC {mac}, address {address}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("address")
    parser.add_argument("image")
    parser.add_argument("password", nargs="?", default="")
    args = parser.parse_args()
    try:
        target = network_order(args.address)
    except ValueError:
        parser.error(f"not an IPv4 address: {args.address}")
    lib = load(os.environ.get("KST_LIBRARY", "libkst.so.1"))

    def fail(step, code):
        text = lib.kst_ResultText(code).decode()
        print(f"find_and_upload: {step}: {text} ({code})", file=sys.stderr)
        return 1

    found = []

    def on_module(_context, record):
        if record:  # NULL ends a round
            found.append(DeviceRecord.from_buffer_copy(record.contents))
            print("found " + describe(found[-1]))
        return 1

    callback = SearchCallbackEx(on_module)  # kept alive for the whole search
    lib.kst_SetSearchTiming(1000, 2)  # two rounds of one second
    r = lib.kst_EnumSearchEx(target, callback, None)
    if r != KST_OK:
        return fail("search", r)
    if not found:
        print(f"find_and_upload: no module answered at {args.address}", file=sys.stderr)
        return 1
    slot = ctypes.c_int32(-1)
    if (r := lib.kst_Attach(ctypes.byref(found[0]), ctypes.byref(slot))) != KST_OK:
        return fail("attach", r)
    if (r := lib.kst_Login(slot, args.password.encode())) != KST_OK:
        return fail("login", r)
    if (r := lib.kst_UpdateFs(slot, os.fsencode(args.image))) != KST_OK:
        return fail("upload", r)
    print(f"uploaded {args.image}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
