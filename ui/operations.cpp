/*
 * Holds the table that ties each operation to its button, its ordered steps and the control its
 * value comes from, and builds the window's texts for bad input and refusals. It carries out no
 * step itself. OperationOf() finds an entry by its place in the table, so the order of entries
 * matters. bindControls() walks the same table and then the register map, so a control named in
 * either must exist in the window. The message functions use none of this; they take their limits
 * from the register map and shared constants.
 */
#include "operations.h"

#include "exceptionnames.h"
#include "replydecode.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace kd {

namespace {
// These makers fill just the fields their kind uses and leave the rest at 0 or null. Step keeps
// the bare pointer, so a control name must be a string literal or live as long as the table.
Step P(int32_t code)
{
    return Step{StepKind::SetPending, code, nullptr};
}
Step Blank(const char *box)
{
    return Step{StepKind::BlankSpace, 0, box};
}
Step Empty(const char *box)
{
    return Step{StepKind::BlankEmpty, 0, box};
}
Step NoSel(const char *list)
{
    return Step{StepKind::ClearSelection, 0, list};
}
Step Face()
{
    return Step{StepKind::PaintInputsFace, 0, nullptr};
}
Step Ch()
{
    return Step{StepKind::CheckChannel, 0, nullptr};
}
Step Type(const char *list)
{
    return Step{StepKind::CheckType, 0, list};
}
Step Sel(const char *list)
{
    return Step{StepKind::CheckSelected, 0, list};
}
Step Send()
{
    return Step{StepKind::Send, 0, nullptr};
}

// Kinds whose control is a QComboBox. A new list kind must be added here, or bindControls() will
// not look for its control.
bool isList(StepKind k)
{
    return k == StepKind::ClearSelection || k == StepKind::CheckType || k == StepKind::CheckSelected;
}

bool isBox(StepKind k)
{
    return k == StepKind::BlankSpace || k == StepKind::BlankEmpty;
}

// The lookup is by type as well as name, so a QLineEdit called "bt" would count as missing when a
// QComboBox is wanted. Names repeat across the tables: "just1" is blanked by ReadOffset, read by
// SetOffset and filled by a reading, hence the early return. A null name means nothing to bind.
template <class T> void need(QHash<QByteArray, QWidget *> &out, QWidget &window, const char *name)
{
    if (!name || out.contains(name))
        return;
    T *w = window.findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("the window has no %s named %s", T::staticMetaObject.className(), name);
    out.insert(name, w);
}

QString range(int32_t lo, int32_t hi)
{
    return QStringLiteral("%1 ~ %2").arg(lo).arg(hi);
}
} // namespace

const std::vector<Operation> &Operations()
{
    // Built on the first call and kept until exit, so references into it stay valid. The place of
    // a check matters: ReadTemperature sets its pending code and blanks CH1 before Ch(), so with
    // no channel selected both are already changed though nothing is sent, while ReadOffset checks
    // first and leaves both alone. Send() ends every list, so no check can fail after a request
    // has left.
    static const std::vector<Operation> ops{
        {Op::ReadTemperature, "Command8", {P(Pending::Temperature), Blank("CH1"), Ch(), Send()}},
        {Op::ReadResistance, "Command11", {Ch(), P(Pending::Resistance), Blank("resistance"), Send()}},
        {Op::ReadModuleTemperature, "Command25", {P(Pending::ModuleTemperature), Empty("NtcTemp"), Send()}},
        {Op::ReadRandomId, "Command58", {Blank("random_ID"), P(Pending::RandomId), Send()}},
        {Op::ReadInputs, "Command18", {Face(), P(Pending::Inputs), Send()}},
        {Op::ReadOffset, "Command2", {Ch(), Blank("just1"), P(Pending::Offset), Send()}},
        {Op::SetOffset, "Command3", {Ch(), P(Pending::None), Send()}, "just1"},
        {Op::ReadK, "Command9", {P(Pending::KValue), Blank("Array_Rp"), Ch(), Send()}},
        {Op::SetK, "Command10", {Ch(), P(Pending::None), Send()}, "Array_Rp"},
        {Op::SetKAll, "Command13", {P(Pending::None), Send()}, "Array_Rp"},
        {Op::ReadB, "B_read", {P(Pending::BValue), Blank("Array_Bx"), Ch(), Send()}},
        {Op::SetB, "B_set", {Ch(), P(Pending::None), Send()}, "Array_Bx"},
        {Op::SetBAll, "Command14", {P(Pending::None), Send()}, "Array_Bx"},
        {Op::ReadSensorType, "Command27", {Ch(), P(Pending::SensorType), NoSel("Array_type_CH1"), Send()}},
        {Op::SetSensorType,
         "Command26",
         {P(Pending::None), Ch(), Type("Array_type_CH1"), P(Pending::None), Send()},
         "Array_type_CH1"},
        {Op::SetSensorTypeAll,
         "Command12",
         {P(Pending::None), Type("Array_type_CH1"), P(Pending::None), Send()},
         "Array_type_CH1"},
        {Op::ReadEnable, "Command15", {Ch(), P(Pending::Enable), NoSel("CH_EN"), Send()}},
        {Op::SetEnable, "Command16", {P(Pending::None), Ch(), Type("CH_EN"), P(Pending::None), Send()}, "CH_EN"},
        {Op::SetEnableAll, "Command17", {P(Pending::None), Type("CH_EN"), P(Pending::None), Send()}, "CH_EN"},
        {Op::ReadStationAddress, "Command20", {Blank("fhGPRSaddr"), P(Pending::StationAddress), Send()}},
        {Op::SetStationAddress, "Command21", {P(Pending::None), Send()}, "fhGPRSaddr"},
        {Op::ReadBaud, "Command7", {P(Pending::Baud), NoSel("bt"), Send()}},
        {Op::SetBaud, "Command6", {Sel("bt"), P(Pending::None), Send()}, "bt"},
        {Op::ReadStopBits, "Command65", {P(Pending::StopBits), NoSel("usart_stop"), Send()}},
        {Op::SetStopBits, "Command64", {Sel("usart_stop"), P(Pending::None), Send()}, "usart_stop"},
        {Op::ReadParity, "Command57", {P(Pending::Parity), NoSel("usart_PS"), Send()}},
        {Op::SetParity, "Command60", {Sel("usart_PS"), P(Pending::None), Send()}, "usart_PS"},
        {Op::Restart, "Command59", {P(Pending::None), Send()}},
        {Op::ResetComm, "Command83", {P(Pending::ResetComm), Send()}},
    };
    return ops;
}

const Operation &OperationOf(Op op)
{
    // Op values count from 1, so the first entry is Op value 1 at index 0. A value of 0 would wrap
    // to a huge size_t, and at() throws for that as for one past the end.
    return Operations().at(size_t(int(op) - 1));
}

// The names must match those the read operations blank or clear in the table, so that the control
// emptied before a request is the one its reading fills.
const char *ReadingControl(Param p)
{
    switch (p) {
    case Param::Temperature:
        return "CH1";
    case Param::Resistance:
        return "resistance";
    case Param::ModuleTemperature:
        return "NtcTemp";
    case Param::RandomId:
        return "random_ID";
    case Param::Offset:
        return "just1";
    case Param::K:
        return "Array_Rp";
    case Param::B:
        return "Array_Bx";
    case Param::SensorType:
        return "Array_type_CH1";
    case Param::Enable:
        return "CH_EN";
    case Param::StationAddress:
        return "fhGPRSaddr";
    case Param::Baud:
        return "bt";
    case Param::StopBits:
        return "usart_stop";
    case Param::Parity:
        return "usart_PS";
    // Null makes need() skip the parameter; other callers must test for it before using the name.
    default:
        return nullptr;
    }
}

QHash<QByteArray, QWidget *> bindControls(QWidget &window)
{
    QHash<QByteArray, QWidget *> out;
    for (const Operation &op : Operations()) {
        need<QPushButton>(out, window, op.button);
        for (const Step &s : op.steps) {
            if (isBox(s.kind))
                need<QLineEdit>(out, window, s.control);
            else if (isList(s.kind))
                need<QComboBox>(out, window, s.control);
        }
        // A set operation such as SetOffset names its box only in valueControl, so its steps above
        // do not cover it.
        if (OpInfoOf(op.op).valueFrom == ValueFrom::Text)
            need<QLineEdit>(out, window, op.valueControl);
        else if (OpInfoOf(op.op).valueFrom == ValueFrom::Position)
            need<QComboBox>(out, window, op.valueControl);
    }
    // Readings need their controls too. A Code parameter is shown in a list, the others in a text
    // box.
    for (const ParamInfo &p : RegisterMap()) {
        const char *name = ReadingControl(p.param);
        if (p.kind == Kind::Code)
            need<QComboBox>(out, window, name);
        else
            need<QLineEdit>(out, window, name);
    }
    return out;
}

QString BadInputMessage(BadInput which)
{
    const ParamInfo &offset = Info(Param::Offset);
    switch (which) {
    case BadInput::None:
        return {};
    case BadInput::Station:
        return QCoreApplication::translate("kd::Operations", "站地址必须是 %1 之间的数字(0为广播)")
            .arg(range(BroadcastStation, MaxStation));
    case BadInput::Offset:
        // The offset limits go through TenthsText; range() would print the raw integers.
        return QCoreApplication::translate("kd::Operations", "偏移值必须是 %1 ~ %2 之间的数字")
            .arg(TenthsText(offset.min), TenthsText(offset.max));
    case BadInput::KValue:
        return QCoreApplication::translate("kd::Operations", "K值必须是 %1 之间的数字")
            .arg(range(Info(Param::K).min, Info(Param::K).max));
    case BadInput::BValue:
        return QCoreApplication::translate("kd::Operations", "B值必须是 %1 之间的数字")
            .arg(range(Info(Param::B).min, Info(Param::B).max));
    case BadInput::StationAddress:
        return QCoreApplication::translate("kd::Operations", "站地址设置值必须是 %1 之间的数字")
            .arg(range(Info(Param::StationAddress).min, Info(Param::StationAddress).max));
    case BadInput::Channel:
        return QCoreApplication::translate("kd::Operations", "请先选择通道");
    case BadInput::Position:
        // The line break is added outside translate(), so a translation cannot drop it.
        return QCoreApplication::translate("kd::Operations", "请先选择") + QStringLiteral("\r\n");
    }
    return {};
}

QString RateRefusal(const QString &rate)
{
    // The context differs from the texts above. Translations are looked up by context, so changing
    // it would lose the translated text.
    return QCoreApplication::translate("kd::frmMain", "本软件不支持%1波特率, 请选择其他波特率").arg(rate);
}

QString ExceptionName(uint8_t code)
{
    // One arg() call places both values, so a % in the translated name is not taken for a place
    // marker.
    return QStringLiteral("%1 (%2)").arg(
        QCoreApplication::translate(ExceptionNamesContext, ExceptionNamesOf(code).source), HexByte(code));
}

QString RefusalMessage(uint8_t code)
{
    // Any code the gateway test does not claim is reported as the module's own refusal.
    if (IsGatewayException(code))
        return QCoreApplication::translate("kd::Operations",
                                           "网关未能连到模块: %1。请检查模块的电源、接线、站地址和网关的串口设置")
            .arg(ExceptionName(code));
    return QCoreApplication::translate("kd::Operations", "模块拒绝了该操作: %1").arg(ExceptionName(code));
}

} // namespace kd
