"""Points the load configuration entry of a linked PE32+ image's header at
its `_load_config_used` structure (src/platform/load_config_win32.cc).
GNU ld 2.40 leaves that entry empty; the loader reads DependentLoadFlags
only through it.

    python3 set_load_config.py <nm> <image>

<nm> lists the image's symbols (it must still have them). The image is
changed in place; anything unexpected about it ends the script with an
error, before it is changed."""
import struct
import subprocess
import sys

SYMBOL = "_load_config_used"
LOAD_CONFIG = 10
PE32_PLUS = 0x20B


def fail(text):
    sys.exit(f"set_load_config.py: {text}")


def symbol_address(nm, image):
    listing = subprocess.run([nm, image], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] == SYMBOL:
            return int(fields[0], 16)
    fail(f"{image} has no symbol {SYMBOL}")


def checksum(data, checksum_offset):
    """The image checksum as the system computes it."""
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    # The checksum field itself counts as zero.
    for (word,) in struct.iter_unpack("<H", data[checksum_offset:checksum_offset + 4]):
        total -= word
        if total < 0:
            total += 0xFFFF
    total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main():
    nm, image = sys.argv[1:3]
    data = bytearray(open(image, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail(f"{image} is no PE image")
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], \
        struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != PE32_PLUS:
        fail(f"{image} is no 64-bit image")
    image_base = struct.unpack_from("<Q", data, optional + 24)[0]
    if struct.unpack_from("<I", data, optional + 108)[0] <= LOAD_CONFIG:
        fail(f"{image} has no load configuration entry in its header")
    entry = optional + 112 + 8 * LOAD_CONFIG
    rva = symbol_address(nm, image) - image_base
    # The structure's own first field is its size.
    offset = None
    table = optional + optional_size
    for i in range(sections):
        virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
            "<IIII", data, table + 40 * i + 8)
        if virtual_address <= rva < virtual_address + min(virtual_size, raw_size):
            offset = raw_pointer + rva - virtual_address
    if offset is None:
        fail(f"{SYMBOL} lies in no section of {image}")
    size = struct.unpack_from("<I", data, offset)[0]
    if size < 0x50:
        fail(f"{SYMBOL} in {image} is too short ({size} bytes)")
    struct.pack_into("<II", data, entry, rva, size)
    checksum_offset = optional + 64
    if struct.unpack_from("<I", data, checksum_offset)[0] != 0:
        struct.pack_into("<I", data, checksum_offset, checksum(bytes(data), checksum_offset))
    open(image, "wb").write(data)


if __name__ == "__main__":
    main()
