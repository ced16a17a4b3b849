#pragma once
// The names of the exceptions a module refuses a request with, one table for
// every program. `source` is the window's text, in its source language and
// translated through Qt's translations under ExceptionNamesContext; `english`
// is what kd7263ctl prints, and what the window's English translation says.

#include "frames.h"

#include <QtGlobal>
#include <cstdint>

namespace kd {

struct ExceptionNames
{
    uint8_t code;
    const char *source;
    const char *english;
};

// lupdate reads the context only as a literal: it is spelled out below.
constexpr const char *ExceptionNamesContext = "kd::Operations";

inline constexpr ExceptionNames ExceptionTable[] = {
    {uint8_t(ExceptionCode::IllegalFunction), QT_TRANSLATE_NOOP("kd::Operations", "非法功能"), "illegal function"},
    {uint8_t(ExceptionCode::IllegalDataAddress), QT_TRANSLATE_NOOP("kd::Operations", "非法数据地址"),
     "illegal data address"},
    {uint8_t(ExceptionCode::IllegalDataValue), QT_TRANSLATE_NOOP("kd::Operations", "非法数据值"), "illegal data value"},
    {uint8_t(ExceptionCode::ServerFailure), QT_TRANSLATE_NOOP("kd::Operations", "从站设备故障"),
     "slave device failure"},
    {uint8_t(ExceptionCode::Acknowledge), QT_TRANSLATE_NOOP("kd::Operations", "确认"), "acknowledge"},
    {uint8_t(ExceptionCode::ServerBusy), QT_TRANSLATE_NOOP("kd::Operations", "从站设备忙"), "slave device busy"},
    {uint8_t(ExceptionCode::MemoryParityError), QT_TRANSLATE_NOOP("kd::Operations", "存储奇偶校验错误"),
     "memory parity error"},
    {uint8_t(ExceptionCode::GatewayPathUnavailable), QT_TRANSLATE_NOOP("kd::Operations", "网关路径不可用"),
     "gateway path unavailable"},
    {uint8_t(ExceptionCode::GatewayTargetFailed), QT_TRANSLATE_NOOP("kd::Operations", "网关目标设备无响应"),
     "gateway target device failed to respond"},
};

// A gateway's own exceptions: the module behind it was not reached.
constexpr bool IsGatewayException(int code)
{
    return code == int(ExceptionCode::GatewayPathUnavailable) || code == int(ExceptionCode::GatewayTargetFailed);
}

// What a code the table does not name is called; its number follows.
inline constexpr ExceptionNames UnnamedException{0, QT_TRANSLATE_NOOP("kd::Operations", "异常码"), "exception"};

// The row of `code`; UnnamedException for a code without a name.
constexpr const ExceptionNames &ExceptionNamesOf(int code)
{
    for (const ExceptionNames &n : ExceptionTable)
        if (n.code == code)
            return n;
    return UnnamedException;
}

constexpr bool IsNamedException(int code)
{
    return &ExceptionNamesOf(code) != &UnnamedException;
}

} // namespace kd
