/*
 * Loads an ELF file whole into memory and gathers its dynamic linking facts from the section
 * headers. readElfDynamicInfo checks the magic bytes and uses the class byte to choose the 32- or
 * 64-bit instantiation of parse. That walks the sections once, taking symbol names from dynamic
 * symbol tables and library names, search paths and flags from dynamic tables. A result with valid
 * still false means the file or its headers could not be read.
 */
#include "support/ElfFile.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace qztest {
namespace {

template <typename Ehdr, typename Shdr, typename Sym, typename Dyn>
ElfDynamicInfo parse(const std::vector<unsigned char>& file)
{
    ElfDynamicInfo info;
    if (file.size() < sizeof(Ehdr))
        return info;
    Ehdr eh;
    // Headers and entries are copied out of the byte buffer rather than cast in place, since a
    // file offset need not meet the structure's alignment.
    std::memcpy(&eh, file.data(), sizeof eh);
    if (eh.e_shoff == 0 || eh.e_shoff + static_cast<size_t>(eh.e_shnum) * sizeof(Shdr) > file.size())
        return info;
    std::vector<Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Shdr));
    // String table entries are NUL-terminated, so the start offset is enough to read one. A start
    // beyond the file gives an empty string.
    auto text = [&](const Shdr& strtab, size_t offset) -> std::string {
        if (strtab.sh_offset + offset >= file.size())
            return {};
        return std::string(reinterpret_cast<const char*>(file.data() + strtab.sh_offset + offset));
    };
    for (const Shdr& sh : sections) {
        if (sh.sh_type == SHT_DYNSYM && sh.sh_link < sections.size()) {
            const Shdr& strtab = sections[sh.sh_link];
            // Entry 0 of a symbol table is the reserved null symbol, so the walk starts at the
            // second. With 24-byte entries and a 72-byte section it reads offsets 24 and 48.
            for (size_t off = sh.sh_offset + sizeof(Sym); off + sizeof(Sym) <= sh.sh_offset + sh.sh_size;
                 off += sizeof(Sym)) {
                Sym sym;
                std::memcpy(&sym, file.data() + off, sizeof sym);
                // The binding is the upper half of st_info in both classes: 0x12 gives 1,
                // STB_GLOBAL.
                const unsigned bind = sym.st_info >> 4;
                const std::string name = text(strtab, sym.st_name);
                if (name.empty())
                    continue;
                if (sym.st_shndx == SHN_UNDEF)
                    info.undefined.push_back(name);
                else if (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE)
                    info.definedGlobals.push_back(name);
            }
        }
        if (sh.sh_type == SHT_DYNAMIC && sh.sh_link < sections.size()) {
            const Shdr& strtab = sections[sh.sh_link];
            for (size_t off = sh.sh_offset; off + sizeof(Dyn) <= sh.sh_offset + sh.sh_size; off += sizeof(Dyn)) {
                Dyn dyn;
                std::memcpy(&dyn, file.data() + off, sizeof dyn);
                switch (dyn.d_tag) {
                case DT_NEEDED: info.needed.push_back(text(strtab, dyn.d_un.d_val)); break;
                case DT_RUNPATH: info.runpath = text(strtab, dyn.d_un.d_val); break;
                case DT_RPATH: info.rpath = text(strtab, dyn.d_un.d_val); break;
                case DT_SYMBOLIC: info.symbolic = true; break;
                case DT_FLAGS:
                    if (dyn.d_un.d_val & DF_SYMBOLIC)
                        info.symbolic = true;
                    break;
                case DT_FLAGS_1:
                    if (dyn.d_un.d_val & DF_1_NODELETE)
                        info.nodelete = true;
                    break;
                default: break;
                }
            }
        }
    }
    info.valid = true;
    return info;
}

} // namespace

ElfDynamicInfo readElfDynamicInfo(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and stops here. The size test comes first so
    // that the magic and class bytes exist.
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        return {};
    if (file[EI_CLASS] == ELFCLASS64)
        return parse<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, Elf64_Dyn>(file);
    return parse<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, Elf32_Dyn>(file);
}

} // namespace qztest
