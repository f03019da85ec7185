/*
 * Keeps the registered window classes in one list and the atom names in another, and resolves a
 * name or atom to a class. Each lookup first turns its argument into text through NameOf, then
 * compares that text without regard to case, so atoms and strings reach the same entry. Register
 * adds the atom and the class together, while Unregister and ForgetProcesses remove classes and
 * leave the atoms in place. The methods take no lock themselves, so the caller must hold the
 * window manager's lock throughout.
 */
#include "platform/gui/class_table.h"

#include <algorithm>

#include "platform/base/wide_string.h"

namespace platform::gui {
namespace {

constexpr ATOM kFirstAtom = 0xC000;
// Atom names are at most 255 characters.
constexpr std::size_t kMaxAtomLength = 255;

bool SameClass(const WindowClass& entry, std::u16string_view name) {
    return base::EqualNoCase(entry.name, name);
}

} // namespace

std::u16string ClassTable::NameOf(LPCWSTR nameOrAtom) const {
    if (nameOrAtom == nullptr)
        return {};
    // A pointer value that fits in 16 bits is an atom, not an address, and must not be
    // dereferenced. For example, 0xC002 selects atoms_[2].
    if (IS_INTRESOURCE(nameOrAtom)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom));
        if (atom < kFirstAtom || static_cast<size_t>(atom - kFirstAtom) >= atoms_.size())
            return {};
        return atoms_[atom - kFirstAtom];
    }
    // The bound is one above the limit, so an overlong name arrives with 256 characters and
    // Register can refuse it instead of accepting a shortened one.
    return std::u16string(nameOrAtom, base::WideLengthBounded(nameOrAtom, kMaxAtomLength + 1));
}

// An atom's value is its position in atoms_, so entries must not be removed or reordered: that
// would rename atoms already handed out.
ATOM ClassTable::AddAtom(std::u16string_view name) {
    for (size_t i = 0; i < atoms_.size(); ++i)
        if (base::EqualNoCase(atoms_[i], name))
            return static_cast<ATOM>(kFirstAtom + i);
    // There is room for 0x10000 - 0xC000 = 16384 names, the last being 0xFFFF. One more would
    // overflow the 16-bit ATOM.
    if (atoms_.size() >= 0x10000u - kFirstAtom)
        return 0;
    atoms_.emplace_back(name);
    return static_cast<ATOM>(kFirstAtom + atoms_.size() - 1);
}

DWORD ClassTable::Register(const WNDCLASSEXW& description, ULONG processId, ATOM* atom) {
    const std::u16string name = NameOf(description.lpszClassName);
    if (name.empty() || name.size() > kMaxAtomLength)
        return ERROR_INVALID_PARAMETER;
    const bool global = (description.style & CS_GLOBALCLASS) != 0 || processId == 0;
    // Entries of other processes don't clash, system classes included: a program may register its
    // own class under a system class's name, and Find will then prefer it.
    for (const auto& entry : classes_) {
        if (entry->processId != processId || !SameClass(*entry, name))
            continue;
        // A second local class of the same module, or a second global class, is refused.
        if (global || entry->global || entry->instance == description.hInstance)
            return ERROR_CLASS_ALREADY_EXISTS;
    }
    auto entry = std::make_shared<WindowClass>();
    entry->atom = AddAtom(name);
    entry->name = name;
    entry->style = description.style;
    entry->proc = description.lpfnWndProc;
    entry->classExtra = description.cbClsExtra;
    entry->windowExtra = description.cbWndExtra;
    entry->instance = description.hInstance;
    entry->icon = description.hIcon;
    entry->smallIcon = description.hIconSm;
    entry->cursor = description.hCursor;
    entry->background = description.hbrBackground;
    if (description.lpszMenuName != nullptr) {
        if (IS_INTRESOURCE(description.lpszMenuName))
            entry->menuId = reinterpret_cast<ULONG_PTR>(description.lpszMenuName);
        else
            entry->menuName.assign(description.lpszMenuName,
                                   base::WideLengthBounded(description.lpszMenuName, MAX_PATH));
    }
    entry->processId = processId;
    entry->global = global;
    // The class's extra bytes start as zeros. The count must already be known not to be negative,
    // because of the cast.
    entry->extra.assign(static_cast<size_t>(description.cbClsExtra), 0);
    *atom = entry->atom;
    // The move leaves entry null, so the atom has to be copied out before this.
    classes_.push_back(std::move(entry));
    return ERROR_SUCCESS;
}

std::shared_ptr<WindowClass> ClassTable::Find(LPCWSTR nameOrAtom, HINSTANCE instance,
                                              ULONG processId) const {
    const std::u16string name = NameOf(nameOrAtom);
    if (name.empty())
        return nullptr;
    std::shared_ptr<WindowClass> global;
    std::shared_ptr<WindowClass> system;
    // A local match ends the search at once, while global and system matches are remembered. The
    // result therefore doesn't depend on the order of registration.
    for (const auto& entry : classes_) {
        if (!SameClass(*entry, name))
            continue;
        if (entry->processId == 0)
            system = entry;
        else if (entry->processId == processId && entry->global)
            global = entry;
        else if (entry->processId == processId && entry->instance == instance)
            return entry;
    }
    return global ? global : system;
}

DWORD ClassTable::Unregister(LPCWSTR nameOrAtom, HINSTANCE instance, ULONG processId) {
    const std::u16string name = NameOf(nameOrAtom);
    // System classes (process 0) can't be removed this way. At most one entry can match, because
    // Register refuses a global class beside another of that name in the process. An empty name
    // matches none, since Register refuses those too.
    const auto it = std::find_if(classes_.begin(), classes_.end(), [&](const auto& entry) {
        return entry->processId == processId && processId != 0 && SameClass(*entry, name) &&
               (entry->global || entry->instance == instance);
    });
    if (it == classes_.end())
        return ERROR_CLASS_DOES_NOT_EXIST;
    if ((*it)->windows > 0)
        return ERROR_CLASS_HAS_WINDOWS;
    classes_.erase(it);
    return ERROR_SUCCESS;
}

void ClassTable::ForgetProcesses(const std::function<bool(ULONG processId)>& ended) {
    // Classes that still have windows are kept even if their process has ended. The predicate runs
    // last, and in the middle of the erase, so it must not touch this table.
    std::erase_if(classes_, [&](const auto& entry) {
        return entry->processId != 0 && entry->windows == 0 && ended(entry->processId);
    });
}

} // namespace platform::gui
