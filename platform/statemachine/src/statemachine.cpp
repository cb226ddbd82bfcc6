// The state-machine library stand-in (statemachine.h).
#include "statemachine.h"

#include <utility>

State::State(std::string name) : name_(std::move(name)) {}

State::~State() = default;

void State::_Init(std::string name, int position)
{
    name_ = std::move(name);
    position_ = position;
}

int State::_Action()
{
    // Stored before _Process() calls a hook, so getInfo() inside OnFail() already gives this
    // status.
    info_ = Action();
    return info_;
}

std::string State::getName()
{
    return name_;
}

int State::getInfo()
{
    return info_;
}

void State::resetInfo()
{
    info_ = Status::INIT;
}

void *State::getSharedPtr()
{
    return shared_;
}

void State::setSharedPtr(void *shared)
{
    shared_ = shared;
}

Procedure::Procedure() = default;

Procedure::~Procedure() = default;

void Procedure::_Init()
{
    if (!initialised_) {
        // Set before the call, so that an _Init() made from within Init() does not run it again.
        initialised_ = true;
        Init();
    }
}

int Procedure::_Process()
{
    // A progress that names no state (a stored stage this build does not
    // have, or a failed read) starts the run from the beginning.
    if (progress_ < 0 || static_cast<size_t>(progress_) >= states_.size()) {
        progress_ = 0;
    }
    // Also the result of a procedure without states, whose loop never runs.
    int status = Status::SUCCESS;
    while (static_cast<size_t>(progress_) < states_.size()) {
        State &state = *states_[static_cast<size_t>(progress_)];
        status = state._Action();
        switch (status) {
        case Status::SUCCESS:
            // Runs before the step forward: a setProgress(n) made in this hook continues at n + 1.
            state.OnSuccess();
            ++progress_;
            continue;
        case Status::FAIL:
            state.OnFail();
            break;
        case Status::ABORT:
            state.OnAbort();
            break;
        case Status::DONE:
            state.OnDone();
            break;
        case Status::CUSTOM:
            OnCustom();
            break;
        default:
            break;
        }
        // The breaks above leave only the switch; this one ends the run, with progress_ still at
        // the state that ended it.
        break;
    }
    return status;
}

void *Procedure::getSharedPtr()
{
    return shared_;
}

void Procedure::setSharedPtr(void *shared)
{
    shared_ = shared;
}

void Procedure::AddState(State *state)
{
    // A null state is ignored and takes up no position.
    if (state == nullptr) {
        return;
    }
    states_.emplace_back(state);
    state->_Init(state->getName(), static_cast<int>(states_.size()) - 1);
    // Copied once, here: a later setSharedPtr() on the procedure does not reach states already
    // added.
    state->setSharedPtr(shared_);
}

int Procedure::Go()
{
    if (initialised_) {
        progress_ = 0; // the progress set by Init holds for the first run only
    } else {
        // Progress is not reset on this path, so a value set before the first Go() counts too,
        // unless Init() replaces it.
        _Init();
    }
    return _Process();
}

void Procedure::setProgress(int progress)
{
    progress_ = progress;
}

int Procedure::getProgress()
{
    return progress_;
}

State *Procedure::Progress2Iterator(int progress)
{
    if (progress < 0 || static_cast<size_t>(progress) >= states_.size()) {
        return nullptr;
    }
    // Only lent: the procedure keeps ownership, and the pointer is good no longer than the
    // procedure.
    return states_[static_cast<size_t>(progress)].get();
}
