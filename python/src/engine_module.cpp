// The engine's elements for Python (pybind11): one element per stream, called once per
// process() with room for every value, so that a stream cut into the same calls gives the same
// bytes as the filter's element. The arrays are read in place where their layout allows; the
// GIL is released while the element computes.
#include "Dsp/OrvaHighPass.h"
#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaIntDiffAllocator.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace Orvanta::Engine;

namespace
{
// Raised for every refusal of the engine; carries its HRESULT.
PyObject* g_pEngineError = nullptr;

[[noreturn]] void RaiseEngineError(const std::string& strText, HRESULT hr)
{
    char szCode[16];
    std::snprintf(szCode, sizeof szCode, "0x%08X", static_cast<unsigned>(hr));
    py::object error = py::reinterpret_borrow<py::object>(g_pEngineError)(strText + " (" + szCode + ")");
    error.attr("hresult") = static_cast<unsigned>(hr);
    PyErr_SetObject(g_pEngineError, error.ptr());
    throw py::error_already_set();
}

std::string DtypeText(const py::dtype& dtype)
{
    return py::str(py::reinterpret_borrow<py::object>(dtype)).cast<std::string>();
}

// The sample type of a NumPy dtype, if the engine has one.
bool SampleTypeOfDtype(const py::dtype& dtype, ESampleType* peType)
{
    const char kind = dtype.kind();
    const auto nSize = dtype.itemsize();
    if (!dtype.attr("isnative").cast<bool>())
        return false;
    if (kind == 'i')
    {
        switch (nSize)
        {
        case 1: *peType = ESampleType::Int8; return true;
        case 2: *peType = ESampleType::Int16; return true;
        case 4: *peType = ESampleType::Int32; return true;
        case 8: *peType = ESampleType::Int64; return true;
        default: return false;
        }
    }
    if (kind == 'f')
    {
        switch (nSize)
        {
        case 4: *peType = ESampleType::Float32; return true;
        case 8: *peType = ESampleType::Float64; return true;
        default: return false;
        }
    }
    return false;
}

const char* DtypeName(ESampleType eType)
{
    switch (eType)
    {
    case ESampleType::Int8: return "int8";
    case ESampleType::Int16: return "int16";
    case ESampleType::Int32: return "int32";
    case ESampleType::Int64: return "int64";
    case ESampleType::Float32: return "float32";
    case ESampleType::Float64: return "float64";
    }
    return "?";
}

std::size_t SizeOf(ESampleType eType)
{
    switch (eType)
    {
    case ESampleType::Int8: return 1;
    case ESampleType::Int16: return 2;
    case ESampleType::Int32: case ESampleType::Float32: return 4;
    default: return 8;
    }
}

// One stream through one element. The element's type pair is fixed by the first input (or by
// input_dtype); a later input of another type is refused, since the element's state is typed.
class CPyIntDiff
{
public:
    CPyIntDiff(int nOrder, double dSampleRate, double dRatio, const py::object& outputDtype,
               const py::object& inputDtype, const std::string& strKernels)
        : m_nOrder(nOrder), m_dSampleRate(dSampleRate), m_dRatio(dRatio)
    {
        if (nOrder != 1 && nOrder != 0 && nOrder != -1 && nOrder != -2)
            throw py::value_error("order must be 1 (integral), 0 (copy), -1 (first derivative) or -2 (second "
                                  "derivative), not " + std::to_string(nOrder));
        const py::dtype out = py::dtype::from_args(outputDtype);
        if (!SampleTypeOfDtype(out, &m_eOut) || (m_eOut != ESampleType::Float32 && m_eOut != ESampleType::Float64))
            throw py::type_error("output_dtype must be float32 or float64, not " + DtypeText(out));
        m_eKernels = Kernels::BestInstructionSet();
        if (!strKernels.empty())
        {
            bool bKnown = false;
            for (int n = 0; n < Kernels::InstructionSetCount; ++n)
                if (strKernels == Kernels::InstructionSetName(static_cast<Kernels::EInstructionSet>(n)))
                {
                    m_eKernels = static_cast<Kernels::EInstructionSet>(n);
                    bKnown = true;
                }
            if (!bKnown)
                throw py::value_error("unknown kernels '" + strKernels + "' (scalar, sse2, avx2 or avx512)");
            if (!Kernels::IsSupported(m_eKernels))
                throw py::value_error("this processor cannot run the " + strKernels + " kernels");
        }
        if (!inputDtype.is_none())
            Build(py::dtype::from_args(inputDtype));
        else if (!(dSampleRate > 0.0))
            // The element refuses the rate at its Init; say so now rather than at the first call.
            RaiseEngineError("Init refused the sample rate " + py::repr(py::float_(dSampleRate)).cast<std::string>() +
                             ": the rate must be a positive number", E_FAIL);
    }

    // The outputs for x (1-D), the element's state carried over from the previous call; an
    // empty x after data ends the stream and returns the values the element still holds.
    py::array Process(const py::array& x)
    {
        const py::tuple result = Call(x, -1);
        const py::ssize_t nIn = x.shape(0);
        if (result[0].cast<py::ssize_t>() != nIn)
            RaiseEngineError("Filter took " + std::to_string(result[0].cast<py::ssize_t>()) + " of " +
                                 std::to_string(nIn) + " values", E_FAIL);
        return result[1].cast<py::array>();
    }

    // A whole stream in one output: the values of x, then the values the element still holds
    // (len(x) values in all for a fresh element).
    py::array ProcessWhole(const py::array& x)
    {
        if (x.ndim() != 1)
            throw py::value_error("process takes a 1-D array, not one of " + std::to_string(x.ndim()) + " dimensions");
        if (!m_spElement)
            Build(x.dtype());
        const py::array input = Checked(x);
        const py::ssize_t nIn = input.shape(0);
        const py::ssize_t nRoom = nIn + static_cast<py::ssize_t>(m_spElement->GetCoefficientCount());
        py::array output(OutDtype(), std::vector<py::ssize_t>{nRoom});
        const std::size_t nOutBytes = SizeOf(m_eOut);
        UINT nTaken = 0, nWritten = 0, nTail = 0, nNone = 0;
        HRESULT hr = S_OK, hrTail = S_OK;
        std::string strRaised;
        {
            const char* pIn = static_cast<const char*>(input.data());
            char* pOut = static_cast<char*>(output.mutable_data());
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            try
            {
                hr = m_spElement->Filter(pIn, static_cast<int>(nIn), pOut, static_cast<int>(nIn), &nTaken, &nWritten);
                if (SUCCEEDED(hr))
                    hrTail = m_spElement->Filter(pIn, 0, pOut + nWritten * nOutBytes,
                                                 static_cast<int>(nRoom - static_cast<py::ssize_t>(nWritten)), &nNone,
                                                 &nTail);
            }
            catch (const Orvanta::COrvaException& e)
            {
                hr = e.GetHResult();
                strRaised = e.what();
            }
        }
        if (!strRaised.empty())
            RaiseEngineError(strRaised, hr);
        if (FAILED(hr) || FAILED(hrTail))
            RaiseEngineError("Filter refused the call", FAILED(hr) ? hr : hrTail);
        m_bEnded = true;
        return py::array(output[py::slice(0, static_cast<py::ssize_t>(nWritten + nTail), 1)]);
    }

    // The element's block operation itself, as the filter calls it: at most room values are
    // written; returns (values taken, values written). The caller passes the rest again.
    py::tuple Filter(const py::array& x, py::ssize_t nRoom)
    {
        if (nRoom < 0)
            throw py::value_error("room must not be negative");
        return Call(x, nRoom);
    }

private:
    // One call of the element; room -1: as many values as x holds (or as the end still holds).
    py::tuple Call(const py::array& x, py::ssize_t nRoomAsked)
    {
        if (x.ndim() != 1)
            throw py::value_error("process takes a 1-D array, not one of " + std::to_string(x.ndim()) + " dimensions");
        if (!m_spElement)
            Build(x.dtype());
        const py::array input = Checked(x);
        const py::ssize_t nIn = input.shape(0);
        // Room for every value, or for the values still held when the stream ends.
        py::ssize_t nRoom = nIn > 0 ? nIn : static_cast<py::ssize_t>(m_spElement->GetCoefficientCount());
        if (nRoomAsked >= 0)
            nRoom = std::min<py::ssize_t>(nRoomAsked, 0x7FFFFFFF);
        py::array output(OutDtype(), std::vector<py::ssize_t>{nRoom});
        UINT nConsumed = 0, nWritten = 0;
        HRESULT hr = S_OK;
        std::string strRaised;  // the text of an assertion the element raised
        {
            const void* pIn = input.data();
            void* pOut = output.mutable_data();
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            try
            {
                hr = m_spElement->Filter(pIn, static_cast<int>(nIn), pOut, static_cast<int>(nRoom), &nConsumed, &nWritten);
            }
            catch (const Orvanta::COrvaException& e)
            {
                hr = e.GetHResult();
                strRaised = e.what();
            }
        }
        if (!strRaised.empty())
            RaiseEngineError(strRaised, hr);
        if (FAILED(hr))
            RaiseEngineError(m_bEnded && nIn > 0 ? "Filter refused the values: the stream has ended; reset() starts a new one"
                                                 : "Filter refused the call",
                             hr);
        if (nIn == 0)
            m_bEnded = true;
        return py::make_tuple(static_cast<py::ssize_t>(nConsumed),
                              py::array(output[py::slice(0, static_cast<py::ssize_t>(nWritten), 1)]));
    }

public:

    // A new stream at the same rate (what the filter does at a discontinuity).
    void Reset()
    {
        if (!m_spElement)
            return;
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        py::gil_scoped_acquire acquire;
        Init();
    }

    // The output's scale factor for an input scale factor, as the filter sets it: 100 / (2 pi fs)
    // for the integral, (2 pi fs / ratio) to the power of the derivative's order.
    double ScaleFactor(double dInputScale) const
    {
        constexpr double TwoPi = 6.283185307179586;
        if (m_nOrder == 0)
            return dInputScale;
        double x = m_dSampleRate / 100.0;
        if (m_nOrder < 0)
        {
            if (!(m_dRatio > 0.0))
                RaiseEngineError("the scale factor of a derivative needs a ratio above 0 (m_dBwToSampleFreq > 0)",
                                 E_ORVA_ASSERTION);
            x = m_dSampleRate / m_dRatio;
        }
        return std::pow(TwoPi * x, -static_cast<double>(m_nOrder)) * dInputScale;
    }

    int Order() const { return m_nOrder; }
    double SampleRate() const { return m_dSampleRate; }
    double Ratio() const { return m_dRatio; }
    py::dtype OutDtype() const { return py::dtype(DtypeName(m_eOut)); }
    py::object InDtype() const { return m_spElement ? py::object(py::dtype(DtypeName(m_eIn))) : py::none(); }
    std::string KernelsName() const { return Kernels::InstructionSetName(m_eKernels); }
    unsigned PrerollCount() const { return m_spElement ? m_spElement->GetPrerollSampleCount() : 0; }

private:
    // x as the element reads it: of the stream's type, contiguous (in place when it is; a strided
    // view is copied once), and of a length one call can take.
    py::array Checked(const py::array& x) const
    {
        ESampleType eIn;
        if (!SampleTypeOfDtype(x.dtype(), &eIn) || eIn != m_eIn)
            throw py::type_error(std::string("this stream's input is ") + DtypeName(m_eIn) + ", not " +
                                 DtypeText(x.dtype()) + " (reset() keeps the type; make a new IntDiff for another)");
        py::array input = x;
        if (!(x.flags() & py::array::c_style))
            input = py::array::ensure(x, py::array::c_style);
        if (input.shape(0) > static_cast<py::ssize_t>(0x7FFFFFFF) - 64)
            throw py::value_error("one call takes fewer than 2^31 - 64 values");
        return input;
    }

    void Build(const py::dtype& dtype)
    {
        if (!SampleTypeOfDtype(dtype, &m_eIn))
            throw py::type_error("the engine takes int8, int16, int32, int64, float32 or float64 values (native byte "
                                 "order), not " + DtypeText(dtype));
        CIntDiff* pElement = nullptr;
        HRESULT hr = E_FAIL;
        int nOrder = m_nOrder;
        DispatchSampleTypes(m_eIn, m_eOut, [&](auto tIn, auto tOut) {
            using TIn = typename decltype(tIn)::type;
            using TOut = typename decltype(tOut)::type;
            hr = CIntDiffAllocator::Allocate<TIn, TOut>(&nOrder, &pElement);
        });
        if (FAILED(hr) || pElement == nullptr)
            RaiseEngineError("the element factory failed", FAILED(hr) ? hr : E_FAIL);
        m_spElement.reset(pElement);
        m_spElement->SetInstructionSet(m_eKernels);
        Init();
    }

    void Init()
    {
        const HRESULT hr = m_spElement->Init(m_dSampleRate);
        m_bEnded = false;
        if (FAILED(hr))
            RaiseEngineError("Init refused the sample rate " + py::repr(py::float_(m_dSampleRate)).cast<std::string>() +
                             ": the rate must be a positive number", hr);
    }

    int m_nOrder;
    double m_dSampleRate;
    double m_dRatio;
    ESampleType m_eIn = ESampleType::Float64;
    ESampleType m_eOut = ESampleType::Float64;
    Kernels::EInstructionSet m_eKernels = Kernels::EInstructionSet::Scalar;
    std::unique_ptr<CIntDiff> m_spElement;
    bool m_bEnded = false;
    std::mutex m_mutex;  // one call at a time (the GIL is released while it runs)
};
}

namespace
{
// The family's high-pass (Butterworth, order 1 to 8, float64 throughout) as one stream: the
// sections' state carried across calls exactly as the high-pass filter carries it.
class CPyHighPass
{
public:
    CPyHighPass(unsigned nOrder, double dCutoffHz, double dSampleRate)
        : m_nOrder(nOrder), m_dCutoff(dCutoffHz), m_dSampleRate(dSampleRate)
    {
        if (!Orvanta::Dsp::IsValidHighPass(nOrder, dCutoffHz, dSampleRate))
            throw py::value_error("a high-pass needs an order from 1 to 8 and a cut-off above 0 and below half the "
                                  "sample rate (order " + std::to_string(nOrder) + ", cut-off " +
                                  py::repr(py::float_(dCutoffHz)).cast<std::string>() + " Hz, rate " +
                                  py::repr(py::float_(dSampleRate)).cast<std::string>() + ")");
        m_cascade = Orvanta::Dsp::CHighPassCascade(
            Orvanta::Dsp::DesignButterworthHighPass(nOrder, dCutoffHz, dSampleRate));
    }

    py::array_t<double> Process(const py::array& x)
    {
        if (x.ndim() != 1)
            throw py::value_error("process takes a 1-D array, not one of " + std::to_string(x.ndim()) + " dimensions");
        // float64 in place when contiguous; other types are converted once, as the filter's input is.
        const auto input = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(x);
        if (!input)
            throw py::error_already_set();
        const py::ssize_t n = input.shape(0);
        py::array_t<double> output(n);
        const double* pIn = input.data();
        double* pOut = output.mutable_data();
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cascade.Filter(pIn, pOut, static_cast<std::size_t>(n));
        }
        return output;
    }

    void Reset()
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cascade.Restart();
    }

    // SciPy's sos rows: b0 b1 b2 1 a1 a2.
    py::array_t<double> Sections() const
    {
        const auto& sections = m_cascade.Sections();
        py::array_t<double> sos({static_cast<py::ssize_t>(sections.size()), py::ssize_t{6}});
        auto r = sos.mutable_unchecked<2>();
        for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(sections.size()); ++i)
        {
            const auto& c = sections[static_cast<std::size_t>(i)];
            const double row[6] = {c.b0, c.b1, c.b2, 1.0, c.a1, c.a2};
            for (py::ssize_t k = 0; k < 6; ++k)
                r(i, k) = row[k];
        }
        return sos;
    }

    unsigned Settling() const { return Orvanta::Dsp::SettlingValueCount(m_cascade.Sections(), 0xFFFFFFFFu); }
    unsigned Order() const { return m_nOrder; }
    double Cutoff() const { return m_dCutoff; }
    double SampleRate() const { return m_dSampleRate; }

private:
    unsigned m_nOrder;
    double m_dCutoff;
    double m_dSampleRate;
    Orvanta::Dsp::CHighPassCascade m_cascade;
    std::mutex m_mutex;
};
}

PYBIND11_MODULE(_engine, m)
{
    m.doc() = "The Orvanta Int / Diff engine: integral, copy and first and second derivative of sampled signals.";
    py::object runtimeError = py::module_::import("builtins").attr("RuntimeError");
    py::object engineError = py::module_::import("builtins").attr("type")(
        "EngineError", py::make_tuple(runtimeError),
        py::dict(py::arg("__doc__") = "A refusal of the engine; .hresult holds its result code.",
                 py::arg("__module__") = "orvanta_intdiff", py::arg("hresult") = 0));
    m.attr("EngineError") = engineError;
    g_pEngineError = engineError.release().ptr();

    py::class_<CPyIntDiff>(m, "IntDiff")
        .def(py::init<int, double, double, const py::object&, const py::object&, const std::string&>(),
             py::arg("order"), py::arg("sample_rate"), py::arg("ratio") = 0.0, py::arg("output_dtype") = "float64",
             py::arg("input_dtype") = py::none(), py::arg("kernels") = "")
        .def("process", &CPyIntDiff::Process, py::arg("x"))
        .def("_process_whole", &CPyIntDiff::ProcessWhole, py::arg("x"))
        .def("filter", &CPyIntDiff::Filter, py::arg("x"), py::arg("room"))
        .def("reset", &CPyIntDiff::Reset)
        .def("scale_factor", &CPyIntDiff::ScaleFactor, py::arg("input_scale") = 1.0)
        .def_property_readonly("order", &CPyIntDiff::Order)
        .def_property_readonly("sample_rate", &CPyIntDiff::SampleRate)
        .def_property_readonly("ratio", &CPyIntDiff::Ratio)
        .def_property_readonly("output_dtype", &CPyIntDiff::OutDtype)
        .def_property_readonly("input_dtype", &CPyIntDiff::InDtype)
        .def_property_readonly("kernels", &CPyIntDiff::KernelsName)
        .def_property_readonly("preroll", &CPyIntDiff::PrerollCount);

    py::class_<CPyHighPass>(m, "HighPass")
        .def(py::init<unsigned, double, double>(), py::arg("order"), py::arg("cutoff"), py::arg("sample_rate"))
        .def("process", &CPyHighPass::Process, py::arg("x"))
        .def("reset", &CPyHighPass::Reset)
        .def_property_readonly("sos", &CPyHighPass::Sections)
        .def_property_readonly("settling", &CPyHighPass::Settling)
        .def_property_readonly("order", &CPyHighPass::Order)
        .def_property_readonly("cutoff", &CPyHighPass::Cutoff)
        .def_property_readonly("sample_rate", &CPyHighPass::SampleRate);

    m.def("best_kernels", [] { return std::string(Kernels::InstructionSetName(Kernels::BestInstructionSet())); });
}
