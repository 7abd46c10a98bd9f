"""Reading a PE file's resources, enough to find start.exe's manifest and version."""
import struct


def _sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    symbols, symbol_count = struct.unpack_from("<II", data, pe + 12)
    strings = symbols + 18 * symbol_count  # long section names, as "/OFFSET"
    table = optional + optional_size
    sections = []
    for i in range(count):
        name, vsize, rva, raw_size, raw_pointer = struct.unpack_from("<8sIIII", data, table + 40 * i)
        name = name.rstrip(b"\0").decode()
        if name.startswith("/") and symbols:
            at = strings + int(name[1:])
            name = data[at:data.index(b"\0", at)].decode()
        sections.append((name, rva, max(vsize, raw_size), raw_pointer))
    return sections, resource_rva


def section_names(data):
    return [name for name, *_ in _sections(data)[0]]


def resource(data, type_id, name_id):
    """The bytes of the first language of resource (type_id, name_id), or None."""
    sections, resource_rva = _sections(data)

    def offset(rva):
        for _, start, size, raw in sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError("RVA outside every section")

    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield ident, target

    def find(directory, wanted):
        for ident, target in entries(directory):
            if wanted is None or (not ident & 0x80000000 and ident == wanted):
                return target
        return None

    level = find(0, type_id)
    if level is None or not level & 0x80000000:
        return None
    level = find(level & 0x7FFFFFFF, name_id)
    if level is None or not level & 0x80000000:
        return None
    leaf = find(level & 0x7FFFFFFF, None)
    rva, size = struct.unpack_from("<II", data, base + leaf)
    return data[offset(rva):offset(rva) + size]


def header_fields(data):
    """The COFF and optional-header fields the loader and Remote Desktop Services look at."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    symbols, symbol_count = struct.unpack_from("<II", data, pe + 12)
    optional = pe + 24
    major, minor = struct.unpack_from("<HH", data, optional + 48)
    subsystem, dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
    return {
        "symbol_count": symbol_count,
        "subsystem": subsystem,
        "subsystem_version": (major, minor),
        "dll_characteristics": dll_characteristics,
    }
