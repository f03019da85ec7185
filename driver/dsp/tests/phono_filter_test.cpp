// The phono equaliser as the capture path runs it: packets of frames pushed, the filter run,
// as many frames popped. Its response at the nine points of the equalisation table at every
// rate, its closeness to the RIAA curve, polarity, delay, and exactly n frames out for n in.
#include "driver/dsp/phono_filter.h"
#include "driver/dsp/tests/kernel_forms_each.h"
#include "driver/dsp/tests/sample_words.h"
#include "tools/dsp/analysis.h"
#include "zentor_rates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

struct Rate {
    ULONG hz;
    ULONG packet; // the largest packet (frames of one microframe)
};
constexpr Rate kRates[] = {{44100, 6},  {48000, 7},   {88200, 12},
                           {96000, 13}, {176400, 23}, {192000, 25}};

struct TablePoint {
    double hz;
    double db;
};
constexpr TablePoint kTable[] = {{20, 18.64},   {50, 17.44},     {100, 13.68},
                                 {500, 2.37},   {1000, -0.15},   {2122, -2.81},
                                 {5000, -8.15}, {10000, -13.83}, {20000, -19.69}};

// Runs the filter over `left`/`right` in packets of random sizes 1..packet (odd ones among
// them), popping as many frames as each packet pushed.
struct Filtered {
    std::vector<LONG> left;
    std::vector<LONG> right;
    ULONG underflows;
    ULONG overflows;
};
Filtered Filter(const Rate& rate, const std::vector<LONG>& left, const std::vector<LONG>& right,
                unsigned seed = 1, ULONG fixedPacket = 0,
                const KernelForms& forms = KernelForms::Baseline()) {
    auto filter = std::make_unique<PhonoFilter>();
    filter->SetRate(rate.hz, rate.packet);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<ULONG> size(1, rate.packet);
    Filtered run{std::vector<LONG>(left.size()), std::vector<LONG>(left.size()), 0, 0};
    for (size_t done = 0; done < left.size();) {
        const ULONG n = std::min<ULONG>(fixedPacket != 0 ? fixedPacket : size(rng),
                                        static_cast<ULONG>(left.size() - done));
        for (ULONG i = 0; i < n; ++i)
            filter->Push(left[done + i], right[done + i]);
        filter->Run(forms);
        for (ULONG i = 0; i < n; ++i)
            filter->Pop(&run.left[done + i], &run.right[done + i]);
        done += n;
    }
    run.underflows = filter->Underflows();
    run.overflows = filter->Overflows();
    return run;
}

using dspa::Tone;

// The level of the tone in the output after `skip` frames, relative to the input's, in dB.
double Gain(const std::vector<LONG>& in, const std::vector<LONG>& out, size_t skip, ULONG rate,
            double hz) {
    std::vector<double> a;
    std::vector<double> b;
    for (size_t i = skip; i < out.size(); ++i) {
        a.push_back(in[i] >> 8);
        b.push_back(out[i] >> 8);
    }
    return dspa::ToDb(dspa::FitTone(b, hz / rate).amplitude /
                      dspa::FitTone(a, hz / rate).amplitude);
}

TEST(PhonoFilter, MeetsTheEqualisationTableAtEveryRate) {
    for (const Rate& rate : kRates) {
        std::printf("%6lu Hz:", static_cast<unsigned long>(rate.hz));
        for (const TablePoint& p : kTable) {
            // At least 10 periods after the filter has settled: its impulse response spans
            // under 3000 frames at every rate (about 2830 at 176.4 kHz).
            const size_t settle = 3000;
            const size_t frames = settle + std::max<size_t>(rate.hz / 20, 10 * rate.hz / p.hz);
            const std::vector<LONG> tone = Tone(rate.hz, p.hz, -24, frames);
            const std::vector<LONG> silence(frames);
            const Filtered run = Filter(rate, tone, silence, static_cast<unsigned>(p.hz));
            const double gain = Gain(tone, run.left, settle, rate.hz, p.hz);
            // The table holds within 0.2 dB from 100 Hz up; 20 and 50 Hz are met as closely.
            EXPECT_NEAR(gain, p.db, 0.2) << rate.hz << " Hz rate, " << p.hz << " Hz tone";
            EXPECT_EQ(run.underflows, 0u);
            EXPECT_EQ(run.overflows, 0u);
            std::printf(" %+.3f", gain - p.db);
        }
        std::printf(" dB off the table\n");
    }
}

// The RIAA playback curve, 0 dB at 1 kHz.
double Riaa(double hz) {
    const auto curve = [](double f) {
        const double w = 2 * std::numbers::pi * f;
        return 20 * std::log10(std::hypot(1.0, w * 318e-6) /
                               (std::hypot(1.0, w * 3180e-6) * std::hypot(1.0, w * 75e-6)));
    };
    return curve(hz) - curve(1000);
}

TEST(PhonoFilter, StaysNearTheRiaaCurve) {
    // At the base rates the filter is linear and time-invariant: its impulse response, taken
    // through the queues, gives the response at any frequency.
    for (const Rate& rate : {kRates[0], kRates[1]}) {
        std::vector<LONG> impulse(1200);
        impulse[0] = 0x7FFFFF00;
        const Filtered run = Filter(rate, impulse, impulse);
        double worst = 0;
        for (double hz = 20; hz <= 20000; hz *= 1.01) {
            std::complex<double> sum;
            for (size_t n = 0; n < run.left.size(); ++n)
                sum += static_cast<double>(run.left[n] >> 8) *
                       std::polar(1.0, -2 * std::numbers::pi * hz * n / rate.hz);
            const double db = dspa::ToDb(std::abs(sum) / 0x7FFFFF);
            worst = std::max(worst, std::abs(db - Riaa(hz)));
        }
        // Its length (11 ms) cannot follow the bass shelf exactly; the table's own points lie
        // up to 0.7 dB off the curve.
        EXPECT_LT(worst, 0.9) << rate.hz;
    }
}

TEST(PhonoFilter, PassesDcWithPositivePolarityAtEveryRate) {
    for (const Rate& rate : kRates) {
        const std::vector<LONG> step(4000, 0x10000 << 8); // about -42 dBFS
        const Filtered run = Filter(rate, step, std::vector<LONG>(step.size(), -(0x10000 << 8)));
        // The low-frequency gain is about +19 dB.
        EXPECT_GT(run.left.back() >> 8, 0x10000 * 8) << rate.hz;
        EXPECT_LT(run.right.back() >> 8, -0x10000 * 8) << rate.hz;
    }
}

TEST(PhonoFilter, DelaysByTheFilterAndTheLeadingFrames) {
    // The main filter's delay (250 or 272 frames at 44.1 or 48 kHz) and the resampling
    // filters' (half their length less half a frame, at their own rates), after the leading
    // frames of silence (three where the signal is decimated by 4). The response is symmetric
    // about its peak and ends twice the delay after the leading frames.
    struct Case {
        Rate rate;
        size_t lead;
        double delay;
    } cases[] = {
        {kRates[0], 1, 250},
        {kRates[1], 1, 272},
        {kRates[2], 1, 2 * 250 + 2 * 95.5},                // I2, I1
        {kRates[3], 1, 2 * 272 + 2 * 51.5},                // H2, H1
        {kRates[4], 3, 4 * 250 + 2 * 15.5 + 2 * 2 * 95.5}, // J2, I2, I1, J1
        {kRates[5], 3, 4 * 272 + 103.5 + 2 * 51.5 + 15.5}, // K3, H1, K1
    };
    for (const Case& c : cases) {
        std::vector<LONG> impulse(3000);
        impulse[0] = 0x40000000;
        const Filtered run = Filter(c.rate, impulse, impulse);
        size_t peak = 0;
        size_t last = 0;
        for (size_t i = 0; i < run.left.size(); ++i) {
            if (std::abs(run.left[i]) > std::abs(run.left[peak]))
                peak = i;
            if (run.left[i] != 0)
                last = i;
        }
        EXPECT_EQ(peak, c.lead + static_cast<size_t>(c.delay)) << c.rate.hz;
        EXPECT_LE(last, c.lead + static_cast<size_t>(2 * c.delay)) << c.rate.hz;
        EXPECT_GT(last, c.lead + static_cast<size_t>(0.99 * 2 * c.delay)) << c.rate.hz;
        for (size_t i = 0; i < c.lead; ++i)
            EXPECT_EQ(run.left[i], 0) << c.rate.hz << " leading frame " << i;
        EXPECT_EQ(run.underflows, 0u) << c.rate.hz;
    }
}

TEST(PhonoFilter, GivesTheSameFramesWhateverThePacketSizes) {
    // Odd packets carry one frame to the next run; the output stream is the same as with
    // packets of two, without a gap or a repeated frame, and no pop finds the queue empty.
    std::mt19937 rng(3);
    std::uniform_int_distribution<LONG> dist(-0x200000, 0x1FFFFF);
    std::vector<LONG> left(20000);
    std::vector<LONG> right(20000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = dist(rng) << 8;
        right[i] = dist(rng) << 8;
    }
    for (const Rate& rate : kRates) {
        const Filtered pairs = Filter(rate, left, right, 1, 2);
        for (ULONG packet : {1u, 3u, (rate.packet - 1) | 1u}) {
            const Filtered odd = Filter(rate, left, right, 1, packet);
            EXPECT_EQ(odd.left, pairs.left) << rate.hz << " packets of " << packet;
            EXPECT_EQ(odd.right, pairs.right) << rate.hz << " packets of " << packet;
            EXPECT_EQ(odd.underflows, 0u);
        }
        const Filtered random = Filter(rate, left, right, 7);
        EXPECT_EQ(random.left, pairs.left) << rate.hz << " random packets";
        EXPECT_EQ(random.underflows, 0u);
    }
}

TEST(PhonoFilter, ResetStartsAgainFromSilence) {
    auto filter = std::make_unique<PhonoFilter>();
    filter->SetRate(96000, 13);
    for (int i = 0; i < 13; ++i)
        filter->Push(0x7FFFFF00, 0x7FFFFF00);
    filter->Run();
    filter->Reset();
    // The leading frame of silence, then silence: the history was cleared.
    for (int i = 0; i < 3; ++i)
        filter->Push(0, 0);
    filter->Run();
    for (int i = 0; i < 3; ++i) {
        LONG l = 1;
        LONG r = 1;
        filter->Pop(&l, &r);
        EXPECT_EQ(l, 0) << i;
        EXPECT_EQ(r, 0) << i;
    }
    EXPECT_EQ(filter->Underflows(), 0u);
}

// After a reset the filter is as good as new: a loud run before it leaves no trace in what
// comes after it, at every rate.
TEST(PhonoFilter, AfterAResetTheOutputIsANewFiltersOutput) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<LONG> full(-0x800000, 0x7FFFFF);
    std::vector<LONG> loud(3000);
    std::vector<LONG> later(1500);
    for (LONG& v : loud)
        v = full(rng) << 8;
    for (size_t i = 0; i < later.size(); ++i)
        later[i] = LONG(0x7FFFFF * std::sin(0.05 * double(i))) << 8;
    for (const Rate& rate : kRates) {
        auto used = std::make_unique<PhonoFilter>();
        auto fresh = std::make_unique<PhonoFilter>();
        used->SetRate(rate.hz, rate.packet);
        fresh->SetRate(rate.hz, rate.packet);
        const auto run = [&](PhonoFilter& filter, const std::vector<LONG>& in) {
            std::vector<LONG> out;
            for (size_t done = 0; done < in.size(); done += rate.packet) {
                for (size_t i = done; i < done + rate.packet && i < in.size(); ++i)
                    filter.Push(in[i], -in[i]);
                filter.Run();
                for (size_t i = done; i < done + rate.packet && i < in.size(); ++i) {
                    LONG l;
                    LONG r;
                    filter.Pop(&l, &r);
                    out.push_back(l);
                    out.push_back(r);
                }
            }
            return out;
        };
        run(*used, loud);
        used->Reset();
        EXPECT_EQ(run(*used, later), run(*fresh, later)) << rate.hz;
    }
}

TEST(PhonoFilter, FullAndEmptyQueuesAreCountedNeverOverrun) {
    auto filter = std::make_unique<PhonoFilter>();
    filter->SetRate(48000, 7); // queues of 8 frames
    for (int i = 0; i < 10; ++i)
        filter->Push(0x100, 0x100);
    EXPECT_EQ(filter->Overflows(), 2u);
    // The leading frame and 8 filtered ones do not fit: the last is dropped and counted.
    filter->Run();
    EXPECT_EQ(filter->Overflows(), 3u);
    LONG l;
    LONG r;
    for (int i = 0; i < 10; ++i)
        filter->Pop(&l, &r);
    EXPECT_EQ(filter->Underflows(), 2u);
    EXPECT_EQ(l, 0);
    // A rate whose packets exceed the queues' room gets the room.
    filter->SetRate(384000, 200);
    for (ULONG i = 0; i < PhonoFilter::kQueueRoom + 5; ++i)
        filter->Push(0, 0);
    EXPECT_EQ(filter->Overflows(), 3u + 5u);
    // At 192 kHz a run carries up to three frames and the output starts with three: the queues
    // take a packet and the three.
    filter->SetRate(192000, 25); // queues of 28 frames
    for (int i = 0; i < 30; ++i)
        filter->Push(0x100, 0x100);
    EXPECT_EQ(filter->Overflows(), 8u + 2u);
    filter->Run(); // three leading and 28 filtered frames: three dropped
    EXPECT_EQ(filter->Overflows(), 10u + 3u);
    for (int i = 0; i < 30; ++i)
        filter->Pop(&l, &r);
    EXPECT_EQ(filter->Underflows(), 2u + 2u);
}

// The filter's exact output over a varied input (full-scale noise, a loud low tone and
// silence, in packets of random sizes) at every rate, pinned as a digest of every sample:
// a faster filter must give these samples, not merely a close response.
TEST(PhonoFilter, OutputIsBitExactAsPinned) {
    struct Pinned {
        ULONG hz;
        std::uint64_t digest;
    };
    constexpr Pinned kPinned[] = {{44100, 0x9dd384ece3ec9b25ull},  {48000, 0xe57f875d80e4b725ull},
                                  {88200, 0xf03c8aa0784eb525ull},  {96000, 0xd00d99182b93be25ull},
                                  {176400, 0x4f2dbb86e8714825ull}, {192000, 0x6abbfb701802fc25ull}};
    std::mt19937 rng(11);
    std::uniform_int_distribution<LONG> full(-0x800000, 0x7FFFFF);
    std::vector<LONG> left(12000);
    std::vector<LONG> right(12000);
    for (size_t i = 0; i < left.size(); ++i) {
        const bool noise = i < 4000;
        const bool tone = i >= 4000 && i < 9000;
        left[i] = noise  ? full(rng) << 8
                  : tone ? LONG(0x7FFFFF * std::sin(0.01 * double(i))) << 8
                         : 0;
        right[i] = noise ? full(rng) << 8 : tone ? -left[i] : 0;
    }
    dsp_test::ForEachKernelForms([&](const KernelForms& forms, const char* name) {
        for (size_t r = 0; r < std::size(kRates); ++r) {
            const Filtered out = Filter(kRates[r], left, right, 5, 0, forms);
            dsp_test::Digest digest;
            for (size_t i = 0; i < out.left.size(); ++i) {
                digest.Add(out.left[i]);
                digest.Add(out.right[i]);
            }
            EXPECT_EQ(digest.Value(), kPinned[r].digest) << kRates[r].hz << " Hz, " << name;
        }
    });
}

// A capture whose clients take a millisecond at once pushes the millisecond's packets and runs
// the filter once (sometimes only the first packets of it, the rest packet by packet). Every
// grouping gives the frames the packet-by-packet runs give: odd packets and odd milliseconds
// (the carried frame), milliseconds with packets missing, the largest millisecond of a rate, a
// reset and a rate change between milliseconds.
TEST(PhonoFilter, MillisecondRunsGiveThePacketRunsFrames) {
    struct Millisecond {
        std::vector<ULONG> packets;
        ULONG held;     // packets pushed for the one run, the rest run packet by packet
        ULONG rate = 0; // set before the millisecond (0: the same rate)
        bool reset = false;
    };
    const std::vector<Millisecond> script = {
        {{6, 5, 6, 5, 6, 6, 5, 6}, 8, 44100}, // 45 frames
        {{5, 6, 5, 6, 5, 6, 5, 6}, 8},        // 44
        {{6, 5, 6}, 3},                       // packets missing
        {{1, 6, 5, 6, 5, 6, 5, 6}, 4},        // held, then packet by packet
        {{7, 7, 7, 7, 7, 7, 7, 7}, 8, 48000}, // the largest at 48 kHz
        {{6, 6, 6, 6, 6, 6, 6, 6}, 8},
        {{6, 6, 6, 7, 6, 6, 6, 6}, 0}, // packet by packet after held ones
        {{6, 6, 5}, 3, 0, true},       // a reset, then an odd millisecond
        {{6, 6, 6, 6, 6, 6, 6, 6}, 8},
        {{12, 11, 11, 11, 11, 11, 11, 11}, 8, 88200},
        {{11, 11, 11, 11, 11, 11, 11, 12}, 2},
        {{13, 13, 13, 13, 13, 13, 13, 13}, 8, 96000},
        {{13, 1, 13, 13}, 4},
        {{12, 12, 12, 12, 12, 12, 12, 13}, 8, 0, true},
        {{23, 22, 22, 22, 22, 22, 22, 22}, 8, 176400}, // one frame carried
        {{22, 22, 22, 22, 22, 22, 22, 23}, 5},
        {{23, 1, 22}, 3},                              // two carried
        {{25, 25, 25, 25, 25, 25, 25, 25}, 8, 192000}, // the largest at 192 kHz
        {{24, 24, 23, 24}, 4, 0, true},                // three carried after a reset
        {{24, 24, 24, 24, 24, 24, 24, 25}, 6},
        {{50, 50, 50, 50, 50, 50, 50, 50}, 8, 384000}, // the largest millisecond of all
        {{48, 49, 48, 48, 48, 48, 48, 48}, 8},
    };
    std::mt19937 rng(17);
    std::uniform_int_distribution<LONG> full(-0x800000, 0x7FFFFF);
    dsp_test::ForEachKernelForms([&](const KernelForms& forms, const char* name) {
        auto packets = std::make_unique<PhonoFilter>();
        auto held = std::make_unique<PhonoFilter>();
        for (size_t m = 0; m < script.size(); ++m) {
            const Millisecond& ms = script[m];
            const ZENTOR_RATE_ENTRY* row = ZentorFindRate(ms.rate);
            for (PhonoFilter* filter : {packets.get(), held.get()}) {
                if (ms.rate != 0)
                    filter->SetRate(ms.rate, row->MaxFramesPerMicroframe);
                if (ms.reset)
                    filter->Reset();
            }
            std::vector<LONG> in;
            for (ULONG n : ms.packets)
                for (ULONG i = 0; i < 2 * n; ++i)
                    in.push_back(m % 3 != 1        ? full(rng) << 8
                                 : (i / 2 + i) % 2 ? LONG(0x7FFFFF00)
                                                   : LONG(0x80000000)); // extremes
            std::vector<LONG> want;
            std::vector<LONG> got;
            const auto pop = [](PhonoFilter& filter, ULONG n, std::vector<LONG>& to) {
                for (ULONG i = 0; i < n; ++i) {
                    LONG l;
                    LONG r;
                    filter.Pop(&l, &r);
                    to.push_back(l);
                    to.push_back(r);
                }
            };
            size_t at = 0;
            for (ULONG n : ms.packets) {
                for (ULONG i = 0; i < n; ++i, at += 2)
                    packets->Push(in[at], in[at + 1]);
                packets->Run(forms);
                pop(*packets, n, want);
            }
            at = 0;
            ULONG heldFrames = 0;
            for (ULONG p = 0; p < ms.held; ++p) {
                ASSERT_TRUE(held->TakesHeld(ms.packets[p]));
                for (ULONG i = 0; i < ms.packets[p]; ++i, at += 2)
                    held->PushHeld(in[at], in[at + 1]);
                heldFrames += ms.packets[p];
            }
            held->RunHeld(forms);
            pop(*held, heldFrames, got);
            for (ULONG p = ms.held; p < ms.packets.size(); ++p) {
                for (ULONG i = 0; i < ms.packets[p]; ++i, at += 2)
                    held->Push(in[at], in[at + 1]);
                held->Run(forms);
                pop(*held, ms.packets[p], got);
            }
            ASSERT_EQ(got, want) << "millisecond " << m << ", " << name;
        }
        EXPECT_EQ(held->Underflows(), 0u) << name;
        EXPECT_EQ(held->Overflows(), 0u) << name;
        EXPECT_EQ(packets->Underflows(), 0u) << name;
    });
}

// The queues of a millisecond's run hold the largest millisecond and no more: a push beyond
// them is dropped and counted, never written past the queues.
TEST(PhonoFilter, MillisecondQueuesRefuseMoreThanTheirRoom) {
    auto filter = std::make_unique<PhonoFilter>();
    filter->SetRate(384000, 50);
    EXPECT_TRUE(filter->TakesHeld(400));
    for (ULONG i = 0; i < 400; ++i)
        filter->PushHeld(0x100, 0x100);
    EXPECT_TRUE(filter->TakesHeld(1)); // the leading frame's room is the last
    EXPECT_FALSE(filter->TakesHeld(2));
    filter->PushHeld(0x100, 0x100);
    filter->PushHeld(0x100, 0x100);
    EXPECT_EQ(filter->Overflows(), 1u);
    filter->RunHeld(KernelForms::Baseline());
    EXPECT_EQ(filter->Overflows(), 1u) << "the output queues take the run";
    LONG l;
    LONG r;
    for (ULONG i = 0; i < 401; ++i) // the leading frame and 400 filtered; one waits
        filter->Pop(&l, &r);
    EXPECT_EQ(filter->Underflows(), 0u);
    filter->Pop(&l, &r);
    EXPECT_EQ(filter->Underflows(), 1u);
}

} // namespace
