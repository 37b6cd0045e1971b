"""Just enough of the PE format to check how runner.exe is built: the
machine, the CLR header's flags and the embedded manifest."""
import struct

IMAGE_FILE_MACHINE_I386 = 0x014C
COMIMAGE_FLAGS_ILONLY = 0x1
COMIMAGE_FLAGS_32BITREQUIRED = 0x2
RT_MANIFEST = 24


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(16)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            self.sections.append((va, max(vsize, raw_size), raw))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError(f"RVA {rva:#x} in no section")

    def clr_flags(self):
        rva, size = self.directories[14]
        if not rva:
            return None
        return struct.unpack_from("<I", self.data, self.offset(rva) + 16)[0]

    def resources(self, type_id):
        """The data of every resource of a numbered type."""
        base_rva = self.directories[2][0]
        if not base_rva:
            return []
        base = self.offset(base_rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                yield name, target

        found = []

        def walk(target):
            if target & 0x80000000:
                for _, child in entries(base + (target & 0x7FFFFFFF)):
                    walk(child)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                found.append(self.data[self.offset(rva):self.offset(rva) + size])

        for name, target in entries(base):
            if name == type_id:
                walk(target)
        return found
