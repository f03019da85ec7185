// Handles, threads and forwarders of the wrapper library, in programs on the virtual clock.
#include <atomic>

#include "lib/wn/wn_critical_section.h"
#include "lib/wn/wn_module_path.h"
#include "lib/wn/wn_thread.h"
#include "platform/win32/tests/program_fixture.h"

namespace {

using win32_test::Image;
using win32_test::ProgramTest;

class WnThreadTest : public ProgramTest {};

// A body that runs until its stop event is set, as the system's thread owners do.
class Worker : public WnThreadCallbackInterface {
public:
    Worker() { stop.Set(CreateEventW(nullptr, FALSE, FALSE, nullptr)); }
    DWORD ThreadCallback() override {
        WaitForSingleObject(stop.Get(), INFINITE);
        return 11;
    }
    WnEvent stop;
};

class Owner {
public:
    DWORD Five() { return 5; }
};

TEST_F(WnThreadTest, EdgeCases) {
    struct Case {
        const char* what;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"wait on a never-started thread returns 0 at once",
         [this] {
             WnThread thread;
             const LONGLONG before = NowMs();
             EXPECT_EQ(thread.Wait(), 0u);
             EXPECT_EQ(thread.Wait(0), 0u);
             EXPECT_EQ(NowMs(), before);
         }},
        {"wait 0 on a running thread times out and keeps it unstartable until reaped",
         [] {
             Worker worker;
             WnThread thread;
             ASSERT_EQ(thread.Start(&worker), 0u);
             EXPECT_NE(thread.GetThreadId(), 0u);
             EXPECT_EQ(thread.Wait(0), static_cast<DWORD>(WAIT_TIMEOUT));
             EXPECT_FALSE(thread.IsNull());
             EXPECT_EQ(thread.Start(&worker), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
             SetEvent(worker.stop.Get());
             EXPECT_EQ(thread.Wait(), 0u);
             EXPECT_TRUE(thread.IsNull());
             EXPECT_EQ(thread.Start(&worker), 0u) << "startable again after a successful wait";
             SetEvent(worker.stop.Get());
             EXPECT_EQ(thread.Wait(), 0u);
         }},
        {"start twice without wait is 183 even when the first thread has ended",
         [] {
             Worker worker;
             WnThread thread;
             SetEvent(worker.stop.Get());
             ASSERT_EQ(thread.Start(&worker), 0u);
             const DWORD firstId = thread.GetThreadId();
             Sleep(10); // the first thread ends
             EXPECT_EQ(WaitForSingleObject(thread.Get(), 0), WAIT_OBJECT_0);
             EXPECT_EQ(thread.Start(&worker), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
             EXPECT_EQ(thread.GetThreadId(), firstId) << "the running thread is untouched";
             EXPECT_EQ(thread.Wait(), 0u);
         }},
        {"a forwarder whose member returns 5 makes the exit code 5",
         [] {
             Owner owner;
             WnThreadCallbackForwarderT<Owner> forwarder;
             forwarder.Bind(&owner, &Owner::Five);
             WnThread thread;
             ASSERT_EQ(thread.Start(&forwarder), 0u);
             WaitForSingleObject(thread.Get(), INFINITE);
             DWORD code = 0;
             EXPECT_TRUE(GetExitCodeThread(thread.Get(), &code));
             EXPECT_EQ(code, 5u);
             EXPECT_EQ(thread.Wait(), 0u);
         }},
        {"a creation failure returns its error and leaves the object idle",
         [] {
             Worker worker;
             WnThread thread;
             EXPECT_EQ(thread.Start(&worker, 0, 0x1), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
                 << "flags the thread creation refuses";
             EXPECT_TRUE(thread.IsNull());
             EXPECT_EQ(thread.GetThreadId(), 0u);
             EXPECT_EQ(thread.Wait(0), 0u);
         }},
        {"an unbound forwarder returns ERROR_INVALID_FUNCTION instead of calling null",
         [] {
             WnThreadCallbackForwarderT<Owner> forwarder;
             EXPECT_EQ(forwarder.ThreadCallback(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
         }},
        {"a suspended start runs only when resumed",
         [this] {
             Owner owner;
             WnThreadCallbackForwarderT<Owner> forwarder;
             forwarder.Bind(&owner, &Owner::Five);
             WnThread thread;
             ASSERT_EQ(thread.Start(&forwarder, 0, CREATE_SUSPENDED), 0u);
             EXPECT_EQ(thread.Wait(50), static_cast<DWORD>(WAIT_TIMEOUT));
             ResumeThread(thread.Get());
             const LONGLONG before = NowMs();
             EXPECT_EQ(thread.Wait(), 0u);
             EXPECT_EQ(NowMs(), before);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Run(u"wnthread.exe", [&] {
            c.check();
            return 0u;
        });
    }
}

TEST_F(WnThreadTest, HandlesCloseOnceInTheirDestructor) {
    Run(u"wnhandle.exe", [] {
        HANDLE raw = nullptr;
        {
            WnEvent event;
            event.Set(CreateEventW(nullptr, TRUE, FALSE, u"Wn-Named"));
            raw = event.Get();
            WnMutex mutex;
            mutex.Set(CreateMutexW(nullptr, FALSE, nullptr));
            EXPECT_FALSE(mutex.IsNull());
            HANDLE replaced = mutex.Get();
            mutex.Set(CreateMutexW(nullptr, FALSE, nullptr)); // closes the first
            EXPECT_NE(mutex.Get(), replaced);
            EXPECT_EQ(WaitForSingleObject(replaced, 0), WAIT_FAILED);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Wn-Named"), nullptr)
            << "the destructor closed the last handle";
        EXPECT_EQ(WaitForSingleObject(raw, 0), WAIT_FAILED);
        return 0u;
    });
}

TEST_F(WnThreadTest, CriticalSectionLockLeavesOnEveryPath) {
    Run(u"wncs.exe", [] {
        WnCriticalSection section;
        auto guarded = [&](bool early) -> int {
            WnCriticalSectionLock lock(section);
            if (early)
                return 1;
            return 2;
        };
        guarded(true);
        guarded(false);
        std::atomic<bool> entered{false};
        HANDLE other = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* s = static_cast<WnCriticalSection*>(p);
                const BOOL got = TryEnterCriticalSection(s->Get());
                if (got)
                    s->Leave();
                return got;
            },
            &section, 0, nullptr);
        WaitForSingleObject(other, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(other, &code);
        EXPECT_EQ(code, 1u) << "free after both returns";
        CloseHandle(other);
        return 0u;
    });
}

TEST_F(WnThreadTest, ModulePathSplitsTheProgramPath) {
    Image image;
    image.path = u"C:\\Dir\\prog.exe";
    win32_.Images().Register(image);
    Run(u"prog.exe", [] {
        WnModulePath path;
        EXPECT_EQ(path.Load(nullptr), 0u);
        EXPECT_EQ(std::u16string(path.FullPath), u"C:\\Dir\\prog.exe");
        EXPECT_EQ(std::u16string(path.Drive), u"C:");
        EXPECT_EQ(std::u16string(path.Directory), u"\\Dir\\");
        EXPECT_EQ(std::u16string(path.FileName), u"prog");
        EXPECT_EQ(std::u16string(path.Extension), u".exe");
        EXPECT_EQ(path.Load(reinterpret_cast<HMODULE>(0x10)),
                  static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        EXPECT_EQ(path.FullPath[0], 0) << "cleared";
        return 0u;
    });

    Image deep;
    deep.path = u"C:\\" + std::u16string(270, u'd') + u"\\long.exe";
    win32_.Images().Register(deep);
    Run(u"long.exe", [] {
        WnModulePath path;
        EXPECT_EQ(path.Load(nullptr), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER))
            << "a cut path is not reported as the program's path";
        EXPECT_EQ(path.FullPath[0], 0);
        return 0u;
    });
}

} // namespace
