// LoadImage, LoadIcon and LoadCursor: the system's icons and cursors, image files on the
// machine's drives, and (through an installed source) a program's resources.
#include <fstream>
#include <mutex>

#include "platform/gui/gdi/icon_object.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/stock_icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/kernel/files_root.h"
#include "platform/kernel/ntstatus.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/winerror.h"

using namespace platform::gui::gdi;

namespace {

// Image files larger than this are not read.
constexpr std::uintmax_t kMaxFileBytes = 64 * 1024 * 1024;

// Built on first use, so it is ready however early a source is installed. SetResourceImageSource
// and LoadImageW touch it under the GDI lock.
ResourceImageSource& Source() {
    static ResourceImageSource source;
    return source;
}

// The separator is required: "C:\a.bmp" and "c:/a.bmp" pass, while "C:a.bmp" does not.
bool IsDrivePath(std::u16string_view p) {
    return p.size() >= 3 && p[1] == u':' && (p[2] == u'\\' || p[2] == u'/') &&
           ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
}

// A file's bytes by its Windows path: "X:\..." on the machine's drives, or a relative path
// from the program image's folder.
bool ReadFileBytes(LPCWSTR name, std::vector<BYTE>& bytes) {
    std::u16string path(name);
    if (!IsDrivePath(path)) {
        WCHAR module[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
        // A length of MAX_PATH means the module path was cut off, and a folder taken from it could
        // be wrong.
        if (length == 0 || length >= MAX_PATH)
            return false;
        std::u16string folder(module, length);
        const std::size_t slash = folder.find_last_of(u"\\/");
        // The separator is kept so the name can be appended directly: "C:\App\run.exe" and
        // "img\a.ico" give "C:\App\img\a.ico".
        folder = slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash + 1);
        path = folder + path;
        // The joined path is tested again because the module path need not start with a drive.
        if (!IsDrivePath(path))
            return false;
    }
    platform::kernel::FileSystem::Resolved resolved;
    if (platform::kernel::CurrentFileSystem().Resolve(u"\\??\\" + path, &resolved) !=
            STATUS_SUCCESS ||
        !resolved.exists || resolved.directory)
        return false;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(resolved.path, error);
    // Tested before the buffer is sized, so the file's length cannot force a huge allocation.
    if (error || size > kMaxFileBytes)
        return false;
    std::ifstream in(resolved.path, std::ios::binary);
    bytes.resize(static_cast<std::size_t>(size));
    // A short read sets the stream's fail state and gives false. An empty file reads successfully,
    // and the decoders then refuse it.
    return static_cast<bool>(
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)));
}

// Returns null so that callers can set the error and leave in one statement.
HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// Takes over the decoded surface, which must not be null: FromBytes calls it only after a
// successful decode.
HBITMAP BitmapFrom(DecodedImage image, UINT flags) {
    std::unique_ptr<Surface> pixels = std::move(image.pixels);
    // Converted before the lock is taken, so the per-pixel work does not hold up other GDI calls.
    // An image that is already mono is kept as it is.
    if ((flags & LR_MONOCHROME) && !pixels->Mono()) {
        auto mono = std::make_unique<Surface>(pixels->Width(), pixels->Height(), 1);
        for (int y = 0; y < pixels->Height(); ++y)
            for (int x = 0; x < pixels->Width(); ++x)
                mono->SetBit(x, y, mono->NearestIndex(pixels->Get(x, y)));
        pixels = std::move(mono);
    }
    GdiGuard guard(GdiLock());
    if (flags & LR_CREATEDIBSECTION) {
        // A DIB section keeps its rows bottom-up, as a BMP file holds them.
        const int bpp = pixels->BitsPerPixel();
        // A DIB section's rows are padded to 4 bytes: 33 mono pixels take 8 bytes.
        const std::size_t rowBytes =
            ((static_cast<std::size_t>(pixels->Width()) * bpp + 31) / 32) * 4;
        auto dib =
            std::make_unique<Surface>(pixels->Width(), pixels->Height(), bpp, rowBytes, true);
        dib->dib = true;
        // The two surfaces may pad their rows differently, so the copy goes row by row and stops
        // at the shorter length.
        for (int y = 0; y < pixels->Height(); ++y)
            std::copy(pixels->Row(y), pixels->Row(y) + std::min(rowBytes, pixels->RowBytes()),
                      dib->Row(y));
        auto object = std::make_unique<BitmapObject>(std::move(dib));
        // The positive height marks the rows as bottom-up, matching how `dib` was made.
        object->dibHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER),
                                             pixels->Width(),
                                             pixels->Height(),
                                             1,
                                             static_cast<WORD>(bpp),
                                             BI_RGB,
                                             0,
                                             0,
                                             0,
                                             0,
                                             0};
        return static_cast<HBITMAP>(InsertObject(std::move(object)));
    }
    return static_cast<HBITMAP>(InsertObject(std::make_unique<BitmapObject>(std::move(pixels))));
}

// `file` matters for bitmaps alone: a BMP file has a file header before the DIB and a resource has
// none. Icons and cursors arrive as ICO or CUR bytes either way.
HANDLE FromBytes(const std::vector<BYTE>& bytes, UINT type, int cx, int cy, UINT flags, bool file) {
    if (type == IMAGE_BITMAP) {
        DecodedImage image;
        const bool ok = file ? DecodeBmp(bytes.data(), bytes.size(), image)
                             : DecodeDib(bytes.data(), bytes.size(), image);
        if (!ok)
            return Fail(ERROR_INVALID_DATA);
        return BitmapFrom(std::move(image), flags);
    }
    // Replaces a zero side with the system's size for the type. Without LR_DEFAULTSIZE the zero
    // goes on to DecodeIco, which then aims for the first image's size.
    if ((flags & LR_DEFAULTSIZE) && cx == 0)
        cx = GetSystemMetrics(type == IMAGE_ICON ? SM_CXICON : SM_CXCURSOR);
    if ((flags & LR_DEFAULTSIZE) && cy == 0)
        cy = GetSystemMetrics(type == IMAGE_ICON ? SM_CYICON : SM_CYCURSOR);
    IconImage icon;
    if (!DecodeIco(bytes.data(), bytes.size(), cx, cy, icon))
        return Fail(ERROR_INVALID_DATA);
    return EnterIcon(std::move(icon), type == IMAGE_ICON);
}

} // namespace

void platform::gui::gdi::SetResourceImageSource(ResourceImageSource source) {
    GdiGuard guard(GdiLock());
    Source() = std::move(source);
}

HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
    // `type` is unsigned, so this one comparison leaves just bitmap, icon and cursor.
    if (!name || type > IMAGE_CURSOR)
        return Fail(ERROR_INVALID_PARAMETER);
    if (fuLoad & LR_LOADFROMFILE) {
        // An integer id is no pointer to text and must not be read as a file path.
        if (IS_INTRESOURCE(name))
            return Fail(ERROR_INVALID_PARAMETER);
        std::vector<BYTE> bytes;
        // ReadFileBytes does not say why it failed, so an oversized or unreadable file is reported
        // as not found too.
        if (!ReadFileBytes(name, bytes))
            return Fail(ERROR_FILE_NOT_FOUND);
        return FromBytes(bytes, type, cx, cy, fuLoad, true);
    }
    if (!hInst && IS_INTRESOURCE(name)) {
        const auto id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        // With no module, an integer id names a stock icon or cursor. A bitmap has no stock
        // counterpart here and ends as not found.
        HANDLE found = type == IMAGE_ICON     ? static_cast<HANDLE>(SystemIcon(id))
                       : type == IMAGE_CURSOR ? static_cast<HANDLE>(SystemCursor(id))
                                              : nullptr;
        return found ? found : Fail(ERROR_FILE_NOT_FOUND);
    }
    std::vector<BYTE> bytes;
    ResourceImageSource source;
    {
        GdiGuard guard(GdiLock());
        // Copied under the lock but called after it is released, so the source runs without
        // holding up GDI, and a replacement installed meanwhile does not destroy the one in use.
        source = Source();
    }
    if (!source || !source(hInst, name, type, bytes))
        return Fail(ERROR_FILE_NOT_FOUND);
    // Icons and cursors from resources get LR_DEFAULTSIZE added, so zero sizes pick the image
    // nearest the system's size even when the caller left the flag out.
    return FromBytes(bytes, type, cx, cy, fuLoad | (type == IMAGE_BITMAP ? 0 : LR_DEFAULTSIZE),
                     false);
}

HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    return static_cast<HICON>(
        LoadImageW(hInstance, lpIconName, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

// Cursor handles refer to the same object type as icon handles, so the result also works with
// DrawIconEx and CopyIcon.
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
    return static_cast<HCURSOR>(
        LoadImageW(hInstance, lpCursorName, IMAGE_CURSOR, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}
