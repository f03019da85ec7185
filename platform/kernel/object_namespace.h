// The machine's object name space: directories with named objects and symbolic links, as
// "\Device\Name", "\??\Name" (also reached as "\DosDevices\Name" and "\GLOBAL??\Name"),
// "\BaseNamedObjects\Name" (with "Global" and "Local" leading back to it) and "\Driver\Name".
// Names are case-insensitive and case-preserving. A link's target is a path resolved again
// when the link is followed (at most 32 times per lookup). Names do not hold references:
// permanent names stay until removed, temporary ones go with the object's last handle.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wide_string.h"
#include "platform/kernel/object_manager.h"

namespace platform::kernel {

class ObjectDirectory {
public:
    struct Entry {
        std::u16string name; // as given
        ObjectHeader* object = nullptr;
        std::unique_ptr<ObjectDirectory> directory;
        bool isLink = false;
        std::u16string target;
    };
    std::map<std::u16string, Entry, base::NoCaseLess> entries;
};

class ObjectNamespace {
public:
    ObjectNamespace();
    ~ObjectNamespace();
    ObjectNamespace(const ObjectNamespace&) = delete;
    ObjectNamespace& operator=(const ObjectNamespace&) = delete;

    // Names an unnamed object. STATUS_OBJECT_NAME_COLLISION when the name is taken (then
    // *existing, when given, receives the object there, referenced, if it is an object),
    // STATUS_OBJECT_PATH_NOT_FOUND when a directory on the way is missing,
    // STATUS_OBJECT_NAME_INVALID / STATUS_OBJECT_PATH_SYNTAX_BAD for malformed paths.
    NTSTATUS Insert(std::u16string_view path, ObjectHeader* object, bool permanent,
                    ObjectHeader** existing = nullptr);
    // The object a path leads to, following links, referenced; *remaining (when given)
    // receives what follows the object's name ("\rest" or empty). A path ending at a
    // directory is STATUS_OBJECT_TYPE_MISMATCH.
    NTSTATUS Lookup(std::u16string_view path, ObjectHeader** object,
                    std::u16string* remaining = nullptr) const;
    // Takes an object's name away (nothing when it has none).
    void Remove(ObjectHeader* object);
    // Makes a permanent object temporary: its name goes now when it has no handle left.
    void MakeTemporary(ObjectHeader* object);
    // The object's full path, or empty when it has none.
    std::u16string NameOf(const ObjectHeader* object) const;

    NTSTATUS CreateLink(std::u16string_view linkPath, std::u16string_view target);
    // STATUS_OBJECT_NAME_NOT_FOUND when no link has that name.
    NTSTATUS DeleteLink(std::u16string_view linkPath);
    NTSTATUS QueryLink(std::u16string_view linkPath, std::u16string* target) const;
    // Creates a directory (and its parents) when missing.
    NTSTATUS CreateDirectory(std::u16string_view path);
    // The names in a directory (objects, links and subdirectories), in name order.
    std::vector<std::u16string> List(std::u16string_view directoryPath) const;

private:
    struct Parent {
        ObjectDirectory* directory = nullptr;
        std::u16string leaf;
    };
    // The directory that holds the last component of `path`, following links on the way.
    NTSTATUS FindParentLocked(std::u16string_view path, Parent* parent, int* reparses) const;
    // The directory and name of the link `linkPath` names.
    NTSTATUS FindLinkLocked(std::u16string_view linkPath, ObjectDirectory** directory,
                            std::u16string* leaf) const;
    NTSTATUS LookupLocked(std::u16string path, ObjectHeader** object, std::u16string* remaining,
                          ObjectDirectory** directory) const;
    void ClearNames(ObjectDirectory& directory);

    mutable std::mutex mutex_;
    ObjectDirectory root_;
};

// The name space of the current kernel, or null when there is none.
ObjectNamespace* CurrentNamespace();
void SetCurrentNamespace(ObjectNamespace* names);

} // namespace platform::kernel
