// The differentiators: CDiff1 (first derivative, 16 coefficients) and CDiff2 (second derivative,
// 21 coefficients), FIR stages over the element's own input.
//
// The tables are the family's long-standing differentiator designs. CDiff1 is antisymmetric and
// weights a ramp of slope 1 with exactly 1 about the window centre (7.5 values before the
// newest); CDiff2 is symmetric about its centre (10 values back) apart from the last bit of four
// pairs, which is how the design was always shipped and is kept so results stay bit-identical.
// The factory copies the tables into the element and sets its order of integration (-1, -2);
// Init turns that order into the gain fs or fs squared.
#pragma once

#include "OrvaDirectX/TransformFilter/OvxIntDiff/OrvaFIR.h"

#include <array>

namespace Orvanta::Engine
{
inline constexpr std::array<double, 16> Diff1Coefficients = {
    7.416418691206442e-05,
    -0.000506084936177933,
    0.0018745130922003135,
    -0.005399655405498566,
    0.014122083340244113,
    -0.03780335618448229,
    0.12742139202679117,
    -1.2586580825377531,
    1.2586580825377531,
    -0.12742139202679117,
    0.03780335618448229,
    -0.014122083340244113,
    0.005399655405498566,
    -0.0018745130922003135,
    0.000506084936177933,
    -7.416418691206442e-05,
};

inline constexpr std::array<double, 21> Diff2Coefficients = {
    -0.0001392449008303152,
    0.000865863825951919,
    -0.002946835776723287,
    0.007682629035895089,
    -0.01752581657091882,
    0.037382769695810766,
    -0.0784482402300695,
    0.17257925704113788,
    -0.44807171635527765,
    1.946543737022147,
    -3.235844805574246,
    1.9465437370221472,
    -0.44807171635527765,
    0.17257925704113788,
    -0.07844824023006948,
    0.03738276969581077,
    -0.01752581657091882,
    0.007682629035895089,
    -0.0029468357767232865,
    0.000865863825951919,
    -0.0001392449008303152,
};
}

template <typename TIn, typename TOut>
class CDiff1 : public CFIR<TIn, TOut, TIn>
{
};

template <typename TIn, typename TOut>
class CDiff2 : public CFIR<TIn, TOut, TIn>
{
};
