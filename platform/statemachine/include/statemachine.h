/*
 * The state-machine library: a procedure runs its states one after the other.
 *
 * A program derives its procedure from Procedure (overriding Init, where it
 * adds its states with AddState and may set the starting progress) and its
 * states from State (overriding Action and the hooks). Go() runs the states
 * from the current progress: each state's Action() gives a status; after
 * SUCCESS the state's OnSuccess() runs and the next state follows; after FAIL
 * its OnFail(), after ABORT its OnAbort(), and the run ends. After the last
 * state the run ends as well. Go() returns the run's status, and the next
 * Go() starts again at position 0: a progress set by Init holds for the
 * first run only. Init runs once, before the first state of the first run.
 * The procedure owns the states added to it.
 */
#ifndef STATEMACHINE_H
#define STATEMACHINE_H

#include <memory>
#include <string>
#include <vector>

/* Results of Go() and of a state's Action(). */
struct Status {
    enum : int {
        ABORT = -2,
        FAIL = -1,
        INIT = 0,
        IDLE = 1,
        BUSY = 2,
        SUCCESS = 3,
        DONE = 4,
        CUSTOM = 5,
    };
};

class State {
  public:
    explicit State(std::string name);
    virtual ~State();

    /* Names the state and records its position (the procedure calls it when
     * the state is added). */
    virtual void _Init(std::string name, int position);
    /* Runs Action() and keeps its status (getInfo). */
    virtual int _Action();
    virtual std::string getName();
    /* The status of the last Action(), INIT before the first. */
    virtual int getInfo();
    virtual void resetInfo();
    virtual void *getSharedPtr();
    virtual void setSharedPtr(void *shared);

    virtual int Action() = 0;
    virtual void OnAbort() {}
    virtual void OnFail() {}
    virtual void OnSuccess() {}
    /* After an Action() that gave DONE; the run ends. */
    virtual void OnDone() {}

  private:
    std::string name_;
    int position_ = -1;
    int info_ = Status::INIT;
    void *shared_ = nullptr;
};

class Procedure {
  public:
    Procedure();
    virtual ~Procedure();

    /* Calls Init() once. */
    virtual void _Init();
    /* Runs the states from the current progress (one run, see Go). */
    virtual int _Process();
    virtual void *getSharedPtr();
    virtual void setSharedPtr(void *shared);
    /* Adds the procedure's states; called once, before the first state runs. */
    virtual void Init() {}
    /* Adds a state at the next position; the procedure owns it from then on. */
    virtual void AddState(State *state);
    /* One run; its status. */
    virtual int Go();
    /* After an Action() that gave CUSTOM; the run ends. */
    virtual void OnCustom() {}

    void setProgress(int progress);
    int getProgress();
    /* The state at a position, or nullptr when there is none. */
    State *Progress2Iterator(int progress);

    Procedure(const Procedure &) = delete;
    Procedure &operator=(const Procedure &) = delete;

  private:
    std::vector<std::unique_ptr<State>> states_;
    int progress_ = 0;
    bool initialised_ = false;
    void *shared_ = nullptr;
};

#endif /* STATEMACHINE_H */
