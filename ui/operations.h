#pragma once
// The window's side of the 29 operations: which button runs each, what it
// does to the window before its request leaves (in the order the panels have
// always done it), where its value comes from, and where a reading of each
// parameter is shown. The protocol knows none of these names; this is the
// one table that binds operations and readings to controls. bindControls()
// checks every name once, when the window is built.

#include "catalogue.h"
#include "registermap.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <vector>

class QWidget;

namespace kd {

// What a button does before its request leaves, in order. A failed check
// stops the operation and leaves the earlier steps done.
enum class StepKind {
    SetPending,      // PendingCmd = pending
    BlankSpace,      // text box `control` = " "
    BlankEmpty,      // text box `control` = ""
    ClearSelection,  // list `control` loses its selection
    PaintInputsFace, // the four input indicators in the button-face colour
    CheckChannel,    // "请先选择通道" unless a channel is selected
    CheckType,       // "请先选择类型" CR LF unless list `control` has a selection
    CheckSelected,   // "请先选择" CR LF unless list `control` has a selection
    Send             // build the frame and send it
};

struct Step
{
    StepKind kind;
    int32_t pending = 0;
    const char *control = nullptr;
};

struct Operation
{
    Op op;
    const char *button; // object name of the button
    std::vector<Step> steps;
    const char *valueControl = nullptr; // box or list the value comes from
};

// All 29, in catalogue order.
const std::vector<Operation> &Operations();
const Operation &OperationOf(Op op);

// Where a reading of a parameter is shown: a text box or a list; none for
// the inputs (four indicators) and for parameters no reply fills.
const char *ReadingControl(Param p);

// Every control the tables name, by name, resolved once and checked for its
// kind (button, text box, list). A name the window lacks is a programming
// error and stops the program at start, not at a click.
QHash<QByteArray, QWidget *> bindControls(QWidget &window);

// The window's texts for what the protocol reports.
QString BadInputMessage(BadInput which);
QString ExceptionName(uint8_t code);
// The message for a refusal: a gateway's own codes (0A, 0B) say that the
// module behind it was not reached, which is not the module refusing.
QString RefusalMessage(uint8_t code);
// Why the window's open refuses a rate (WindowOpenTakes); the program's
// --baud check says the same.
QString RateRefusal(const QString &rate);

} // namespace kd
