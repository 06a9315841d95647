"""Builds the engine's Python module from the engine's own sources (one folder up), with the
family's high-pass (Dsp/).

Each instruction set's kernels are compiled with their own flags, as in the CMake build: the
scalar reference without auto-vectorisation, SSE2, AVX2 and AVX-512 with theirs, and every file
without fused multiply-add, which would change the engine's results.
"""
import os

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

# The engine's sources compile in parallel, BUILD_JOBS at a time (4 unless told otherwise).
ParallelCompile("BUILD_JOBS", default=4).install()

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ENGINE = os.path.join("OrvaDirectX", "TransformFilter", "OvxIntDiff")

# Extra flags per engine source (the CMake build's set_source_files_properties).
KERNEL_FLAGS = {
    "OrvaKernelsScalar.cpp": ["-fno-tree-vectorize", "-fno-tree-slp-vectorize"],
    "OrvaKernelsSse2.cpp": ["-msse2"],
    "OrvaKernelsAvx2.cpp": ["-mavx2"],
    "OrvaKernelsAvx512.cpp": ["-mavx512f", "-mavx512bw", "-mavx512vl", "-mavx512dq", "-mprefer-vector-width=512",
                              "-Wno-uninitialized", "-Wno-maybe-uninitialized"],
}
ENGINE_SOURCES = ["OrvaKernelDispatch.cpp", *KERNEL_FLAGS,
                  *(f"OrvaEngineInstances{t}.cpp" for t in ("Int8", "Int16", "Int32", "Int64", "Float32", "Float64"))]


def engine_path(name):
    # Relative to this folder: setuptools wants relative source paths.
    return os.path.relpath(os.path.join(ROOT, ENGINE, name), HERE)


class BuildWithKernelFlags(build_ext):
    """Adds each kernel file's flags to its own compile command only."""

    def build_extensions(self):
        compile_one = self.compiler._compile

        def _compile(obj, src, ext, cc_args, extra_postargs, pp_opts):
            extra = list(extra_postargs) + KERNEL_FLAGS.get(os.path.basename(src), [])
            return compile_one(obj, src, ext, cc_args, extra, pp_opts)

        self.compiler._compile = _compile
        super().build_extensions()


setup(
    ext_modules=[
        Pybind11Extension(
            "orvanta_intdiff._engine",
            ["src/engine_module.cpp", *(engine_path(s) for s in ENGINE_SOURCES),
             os.path.relpath(os.path.join(ROOT, "Dsp", "OrvaHighPass.cpp"), HERE)],
            include_dirs=[ROOT],
            cxx_std=20,
            extra_compile_args=["-O3", "-ffp-contract=off"],
        )
    ],
    cmdclass={"build_ext": BuildWithKernelFlags},
)
