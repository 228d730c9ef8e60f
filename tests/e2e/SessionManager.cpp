// A minimal X session manager (XSMP over ICE, libSM's server side) for the logout tests.
//
// It listens on a local ICE socket and prints "listening <SESSION_MANAGER value>" first. A client that registers
// gets the initial local save a session manager owes a new client. Commands, one a line on standard input:
//   shutdown   ask every client to save for a logout (save type both, shutdown, any interaction, not fast)
//   die        tell every client to end now, as a session manager does once the logout is decided
//   quit       end (so do the end of the input and SIGTERM; the socket's file is removed either way)
// Everything the clients do is printed, one event a line, so that the test can follow the conversation:
//   register, save-complete, interact-request, interact-granted, interact-done cancel=0|1, shutdown-cancelled,
//   save-yourself-done success=0|1, die, closed, error <text>.
// A logout goes as XSMP says: interaction is granted to one client at a time; a client that cancels the shutdown
// makes every client get ShutdownCancelled; once every client is done and nobody cancelled, every client gets Die.
#include <X11/ICE/ICElib.h>
#include <X11/ICE/ICEutil.h>
#include <X11/SM/SMlib.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <csignal>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TClient {
    IceConn Ice = nullptr;
    SmsConn Sms = nullptr;
    bool Registered = false;
    bool Saving = false;
};

std::vector<TClient*> Clients;
std::deque<TClient*> InteractQueue;   // clients waiting for their turn to talk to the user
TClient* Interacting = nullptr;
bool ShuttingDown = false;
bool InitialSave = false;

void Say(const std::string& Line)
{
    std::printf("%s\n", Line.c_str());
    std::fflush(stdout);
}

// Only connections over the local socket are accepted, from anyone who can reach it: the test owns the folder.
Bool LocalOnly(char* HostName)
{
    return HostName && std::strncmp(HostName, "local/", 6) == 0 ? True : False;
}

void GrantNext()
{
    if (Interacting || InteractQueue.empty())
        return;
    Interacting = InteractQueue.front();
    InteractQueue.pop_front();
    SmsInteract(Interacting->Sms);
    Say("interact-granted");
}

void FinishIfAllDone()
{
    if (std::any_of(Clients.begin(), Clients.end(), [](const TClient* C) { return C->Saving; }))
        return;
    if (ShuttingDown) {
        ShuttingDown = false;
        for (TClient* C : Clients)
            SmsDie(C->Sms);
        Say("die");
    } else if (InitialSave) {
        InitialSave = false;
        for (TClient* C : Clients)
            SmsSaveComplete(C->Sms);
        Say("save-complete");
    }
}

Status RegisterClient(SmsConn Sms, SmPointer Data, char* PreviousId)
{
    auto* Client = static_cast<TClient*>(Data);
    char Fallback[] = "1listar-e2e-client";
    char* Id = SmsGenerateClientID(Sms);
    const Status Ok = SmsRegisterClientReply(Sms, Id ? Id : Fallback);
    std::free(Id);
    std::free(PreviousId);
    Client->Registered = true;
    Say("register");
    // A new client is asked for a local save at once, without interaction.
    Client->Saving = true;
    InitialSave = true;
    SmsSaveYourself(Sms, SmSaveLocal, False, SmInteractStyleNone, False);
    return Ok;
}

void InteractRequest(SmsConn, SmPointer Data, int)
{
    Say("interact-request");
    InteractQueue.push_back(static_cast<TClient*>(Data));
    GrantNext();
}

void InteractDone(SmsConn, SmPointer Data, Bool CancelShutdown)
{
    Say(std::string("interact-done cancel=") + (CancelShutdown ? "1" : "0"));
    if (Interacting == Data)
        Interacting = nullptr;
    if (CancelShutdown && ShuttingDown) {
        ShuttingDown = false;
        InteractQueue.clear();
        for (TClient* C : Clients)
            SmsShutdownCancelled(C->Sms);
        Say("shutdown-cancelled");
        return;
    }
    GrantNext();
}

void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool)
{
    Say("save-yourself-request");
}

void SaveYourselfPhase2Request(SmsConn Sms, SmPointer)
{
    SmsSaveYourselfPhase2(Sms);
}

void SaveYourselfDone(SmsConn, SmPointer Data, Bool Success)
{
    static_cast<TClient*>(Data)->Saving = false;
    Say(std::string("save-yourself-done success=") + (Success ? "1" : "0"));
    FinishIfAllDone();
}

void Forget(TClient* Client)
{
    Clients.erase(std::remove(Clients.begin(), Clients.end(), Client), Clients.end());
    InteractQueue.erase(std::remove(InteractQueue.begin(), InteractQueue.end(), Client), InteractQueue.end());
    if (Interacting == Client)
        Interacting = nullptr;
    if (Client->Sms)
        SmsCleanUp(Client->Sms);
    IceSetShutdownNegotiation(Client->Ice, False);
    IceCloseConnection(Client->Ice);
    delete Client;
    Say("closed");
    GrantNext();
}

void CloseConnection(SmsConn, SmPointer Data, int Count, char** Reasons)
{
    SmFreeReasons(Count, Reasons);
    auto* Client = static_cast<TClient*>(Data);
    Client->Saving = false;
    Forget(Client);
    FinishIfAllDone();
}

void SetProperties(SmsConn, SmPointer, int Count, SmProp** Props)
{
    for (int I = 0; I < Count; ++I)
        SmFreeProperty(Props[I]);
    std::free(Props);
}

void DeleteProperties(SmsConn, SmPointer, int Count, char** Names)
{
    for (int I = 0; I < Count; ++I)
        std::free(Names[I]);
    std::free(Names);
}

void GetProperties(SmsConn Sms, SmPointer)
{
    SmsReturnProperties(Sms, 0, nullptr);
}

TClient* Pending = nullptr;   // the connection being accepted right now, handed to NewClient

Status NewClient(SmsConn Sms, SmPointer, unsigned long* Mask, SmsCallbacks* Callbacks, char**)
{
    TClient* Client = Pending;
    Client->Sms = Sms;
    *Mask = 0;
    std::memset(Callbacks, 0, sizeof *Callbacks);
    Callbacks->register_client = {RegisterClient, Client};
    Callbacks->interact_request = {InteractRequest, Client};
    Callbacks->interact_done = {InteractDone, Client};
    Callbacks->save_yourself_request = {SaveYourselfRequest, Client};
    Callbacks->save_yourself_phase2_request = {SaveYourselfPhase2Request, Client};
    Callbacks->save_yourself_done = {SaveYourselfDone, Client};
    Callbacks->close_connection = {CloseConnection, Client};
    Callbacks->set_properties = {SetProperties, Client};
    Callbacks->delete_properties = {DeleteProperties, Client};
    Callbacks->get_properties = {GetProperties, Client};
    *Mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    Clients.push_back(Client);
    return 1;
}

// libICE's default handler for a broken connection ends the process; here the connection is only forgotten.
void IgnoreIOError(IceConn) {}

volatile std::sig_atomic_t Stop = 0;

void OnStopSignal(int)
{
    Stop = 1;
}

void Shutdown()
{
    if (Clients.empty()) {
        Say("error no clients");
        return;
    }
    ShuttingDown = true;
    for (TClient* C : Clients) {
        C->Saving = true;
        SmsSaveYourself(C->Sms, SmSaveBoth, True, SmInteractStyleAny, False);
    }
}

void Die()
{
    ShuttingDown = false;
    InteractQueue.clear();
    for (TClient* C : Clients)
        SmsDie(C->Sms);
    Say("die");
}

} // namespace

int main()
{
    char Error[256] = "";
    IceSetIOErrorHandler(IgnoreIOError);
    if (!SmsInitialize("listar-e2e", "1.0", NewClient, nullptr, LocalOnly, sizeof Error, Error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", Error);
        return 1;
    }
    int Count = 0;
    IceListenObj* Listeners = nullptr;
    if (!IceListenForConnections(&Count, &Listeners, sizeof Error, Error)) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", Error);
        return 1;
    }
    // Only the local socket is offered and watched.
    std::vector<IceListenObj> Local;
    for (int I = 0; I < Count; ++I) {
        char* Id = IceGetListenConnectionString(Listeners[I]);
        if (std::strncmp(Id, "local/", 6) == 0) {
            IceSetHostBasedAuthProc(Listeners[I], LocalOnly);
            Local.push_back(Listeners[I]);
        }
        std::free(Id);
    }
    if (Local.empty()) {
        std::fprintf(stderr, "no local ICE transport\n");
        return 1;
    }
    char* Ids = IceComposeNetworkIdList(int(Local.size()), Local.data());
    Say(std::string("listening ") + Ids);
    std::free(Ids);

    // A termination signal ends the loop, so that the listening socket's file is removed. The signals are let
    // through only while waiting, so none can slip in between the check and the wait.
    sigset_t Blocked, Waiting;
    sigemptyset(&Blocked);
    for (int Signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&Blocked, Signal);
        struct sigaction Action = {};
        Action.sa_handler = OnStopSignal;
        sigaction(Signal, &Action, nullptr);
    }
    sigprocmask(SIG_BLOCK, &Blocked, &Waiting);

    std::string Input;
    bool Quit = false;
    while (!Quit && !Stop) {
        std::vector<pollfd> Fds;
        Fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (IceListenObj L : Local)
            Fds.push_back({IceGetListenConnectionNumber(L), POLLIN, 0});
        std::vector<IceConn> Conns;
        for (TClient* C : Clients)
            Conns.push_back(C->Ice);
        if (Pending)
            Conns.push_back(Pending->Ice);
        for (IceConn C : Conns)
            Fds.push_back({IceConnectionNumber(C), POLLIN, 0});
        if (ppoll(Fds.data(), Fds.size(), nullptr, &Waiting) < 0)
            continue;

        if (Fds[0].revents & (POLLIN | POLLHUP)) {
            char Buffer[256];
            const ssize_t Got = read(STDIN_FILENO, Buffer, sizeof Buffer);
            if (Got <= 0)
                break;   // the test has gone
            Input.append(Buffer, size_t(Got));
            for (size_t End; (End = Input.find('\n')) != std::string::npos; Input.erase(0, End + 1)) {
                const std::string Command = Input.substr(0, End);
                if (Command == "shutdown")
                    Shutdown();
                else if (Command == "die")
                    Die();
                else if (Command == "quit")
                    Quit = true;
                else
                    Say("error unknown command " + Command);
            }
        }
        for (size_t I = 0; I < Local.size(); ++I) {
            if (!(Fds[1 + I].revents & POLLIN) || Pending)
                continue;
            IceAcceptStatus Accepted;
            IceConn Conn = IceAcceptConnection(Local[I], &Accepted);
            if (Conn && Accepted == IceAcceptSuccess) {
                Pending = new TClient;
                Pending->Ice = Conn;
            }
        }
        for (size_t I = 0; I < Conns.size(); ++I) {
            if (!(Fds[1 + Local.size() + I].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            IceConn Conn = Conns[I];
            const bool WasPending = Pending && Pending->Ice == Conn;
            const IceProcessMessagesStatus Processed = IceProcessMessages(Conn, nullptr, nullptr);
            TClient* Client = nullptr;
            for (TClient* C : Clients)
                if (C->Ice == Conn)
                    Client = C;
            if (WasPending) {
                // The connection and the XSMP protocol are set up over several messages; NewClient adopts it.
                const IceConnectStatus Setup = IceConnectionStatus(Conn);
                if (Client)
                    Pending = nullptr;
                else if (Setup == IceConnectIOError || Setup == IceConnectRejected
                         || Processed != IceProcessMessagesSuccess) {
                    IceSetShutdownNegotiation(Conn, False);
                    IceCloseConnection(Conn);
                    delete Pending;
                    Pending = nullptr;
                    Say("error connection refused");
                }
                continue;
            }
            if (Processed != IceProcessMessagesSuccess && Client) {
                Client->Saving = false;
                Forget(Client);
                FinishIfAllDone();
            }
        }
    }
    IceFreeListenObjs(Count, Listeners);
    return 0;
}
