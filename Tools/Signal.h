// The values that go into the filter and what comes out of it, as the tool's layers hand them to
// each other while a run streams: a reader (WAV, CSV, generator) gives the input piece by piece,
// the graph hands on the output one media sample at a time, and the writers and the plot take
// it. Nothing here holds a whole recording.
#pragma once

#include "Family/OvxEdgeExtension.h"

#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace IntDiffTool
{
// The family's format tag of signed integer values (8, 16 or 32 bits), as the signal adapter
// delivers PCM it does not pass on unchanged.
inline constexpr WORD FormatTagSignedInteger = 0xB370;

struct InputFormat
{
    double dSampleRate = 0.0;              // samples per second
    double dStartTime = 0.0;               // the instant of the first value, seconds
    std::string strDescription;            // where the values came from, for headers and the summary
    WORD wFormatTag = WAVE_FORMAT_IEEE_FLOAT;  // the values' type as the filter gets them:
    WORD nBytesPerValue = sizeof(double);      // IEEE float 4/8, PCM 2, FormatTagSignedInteger 1/4
    std::optional<size_t> nValues;         // known before reading (WAV, generator), not for CSV
};

// One value of a buffer in a format's type, as a double.
double ValueAt(const InputFormat& format, const BYTE* pValues, size_t i);

// Values that are NaN or infinite, and where the first one was (a value index from 0).
struct NonFiniteCount
{
    size_t nCount = 0;
    size_t nFirst = 0;
    void Add(size_t nIndex)
    {
        if (nCount++ == 0)
            nFirst = nIndex;
    }
};

// A streaming input. Read raises a failure (CToolFailure) for anything it cannot read.
class CSignalReader
{
public:
    virtual ~CSignalReader() = default;
    const InputFormat& Format() const { return m_format; }
    // Adds to the description, in its parentheses: "a.wav (16-bit PCM, ...; NOTE)".
    void AddNote(const std::string& note);
    // Up to nMax values into pOut (Format().nBytesPerValue bytes each); 0 at the end.
    size_t Read(BYTE* pOut, size_t nMax);
    size_t ValuesRead() const { return m_nRead; }
    // The NaN and infinite values among those read so far (only floating-point inputs have any).
    const NonFiniteCount& NonFinite() const { return m_nonFinite; }
    // How a recording is continued beyond its edges (default: repeated edge values, as the
    // signal adapter's default).
    void SetEdges(Orvanta::Family::EEdgeMode eEdges) { m_eEdges = eEdges; }
    Orvanta::Family::EEdgeMode Edges() const { return m_eEdges; }
    // Before the first Read: the preroll of nCount values will be asked for. The reader then
    // keeps as many edge values as the continuation reaches, and reads that far ahead.
    void PrepareContinuation(size_t nCount);
    // nCount values that continue the input before its first value (after the first Read) or
    // after its last (at the end): the preroll the filter asks for. A recording is continued
    // as SetEdges says, as the signal adapter does; a generator continues the signal exactly.
    virtual std::vector<BYTE> Continuation(bool bTrailing, size_t nCount) const;
    // The share of the input consumed so far, 0 to 1, for the progress line.
    virtual double FractionRead() const = 0;
    // About how many values the input holds at most, for the time a run is allowed.
    virtual size_t ExpectedValues() const { return m_format.nValues.value_or(0); }

protected:
    virtual size_t ReadValues(BYTE* pOut, size_t nMax) = 0;
    InputFormat m_format;

private:
    // Reads from the input and keeps the edge values and the count of non-finite values.
    size_t ReadAndKeep(BYTE* pOut, size_t nMax);

    size_t m_nRead = 0;
    Orvanta::Family::EEdgeMode m_eEdges = Orvanta::Family::EEdgeMode::Repeat;
    size_t m_nReach = 1;                // edge values the continuation needs
    std::vector<BYTE> m_first, m_last;  // the first and last m_nReach values, in the format's type
    std::vector<BYTE> m_ahead;          // values read ahead, not yet handed out
    size_t m_nAheadPos = 0;             // bytes of m_ahead handed out
    NonFiniteCount m_nonFinite;
};

// Where an output value stands in its block.
enum class BlockPhase : uint8_t
{
    LeadingPreroll,
    Main,
    TrailingPreroll,
};

// The values of one output media sample, in the output quantity's unit (the filter's output
// times the input scale).
struct OutputChunk
{
    const double* pValues = nullptr;
    size_t nValues = 0;
    double dBlockStart = 0.0;   // block time of the first value, seconds (main data from 0)
    BlockPhase ePhase = BlockPhase::Main;
    bool bOverrange = false;    // the media sample was marked overrange
};

// The instant an output value describes: the input's start, the block time, and the shift of
// the filter's order (see the process command).
struct TimeAxis
{
    double dStartTime = 0.0;
    double dSampleRate = 1.0;
    double dShiftSeconds = 0.0;
    double At(double dBlockStart, size_t k) const
    {
        return dStartTime + (dBlockStart + static_cast<double>(k) / dSampleRate) + dShiftSeconds;
    }
};

// Takes the output as the graph delivers it. Write raises a failure for anything it cannot
// write; Finish completes the file (it is committed by the process command).
class COutputWriter
{
public:
    virtual ~COutputWriter() = default;
    void Write(const OutputChunk& chunk) { Write(&chunk, 1); }
    // One chunk per channel, all of the same values' times and phase.
    virtual void Write(const OutputChunk* pChannels, size_t nChannels) = 0;
    virtual void Finish() = 0;
};
}
