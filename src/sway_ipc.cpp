/*
 * Talks to sway over its IPC socket, one connection per message, and reads just enough of the JSON
 * that comes back. SwayAsk returns the whole reply or an empty string, and SwayFocusedOutput
 * passes it to FocusedOutputCorner, a scan that needs no socket itself. FocusWindowWhenShown
 * starts a GLib timer, so it needs a running main loop; AskFocus then repeats the text of
 * FocusCommand until sway reports success, gives no answer or the time is up.
 */
#include "sway_ipc.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <glib.h>

namespace wayland
{
namespace
{
// sway's IPC: a magic word, the payload's length and the message type.
const char IPC_MAGIC[] = "i3-ipc";
// 6 bytes of magic, 4 of length and 4 of type.
const size_t IPC_HEADER = 14;
const std::uint32_t IPC_RUN_COMMAND = 0;
const std::uint32_t IPC_GET_OUTPUTS = 3;
// A compositor that does not answer must not hold up the start.
const int IPC_TIMEOUT_MS = 500;
// How often, and how long, sway is asked to focus a box being shown.
const guint FOCUS_RETRY_MS = 30;
const gint64 FOCUS_GIVE_UP_US = 3000000;

// send may take only part of the data, hence the loop; MSG_NOSIGNAL makes a closed peer an error
// here instead of a SIGPIPE that ends the program.
bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent, size -= size_t(sent);
    }
    return true;
}

bool ReceiveAll(int fd, char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t got = recv(fd, data, size, 0);
        if (got <= 0)
            return false;
        data += got, size -= size_t(got);
    }
    return true;
}

// sway's answer to one message, or an empty string where there is no sway.
std::string SwayAsk(std::uint32_t type, const std::string& payload)
{
    const char* path = std::getenv("SWAYSOCK");
    // The path and its terminator must fit sun_path, or the strcpy below would overrun it.
    if (!path || !*path || std::strlen(path) >= sizeof(sockaddr_un::sun_path))
        return std::string();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string();
    // The limit holds for each blocking call, not for the exchange as a whole.
    const timeval timeout = {0, IPC_TIMEOUT_MS * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    char header[IPC_HEADER];
    std::memcpy(header, IPC_MAGIC, 6);
    // Both numbers go in the machine's own byte order; memcpy, because offset 6 is not aligned for
    // them.
    const std::uint32_t fields[2] = {std::uint32_t(payload.size()), type};
    std::memcpy(header + 6, fields, sizeof fields);
    std::string answer;
    std::uint32_t length = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        SendAll(fd, header, IPC_HEADER) && SendAll(fd, payload.data(), payload.size()) &&
        ReceiveAll(fd, header, IPC_HEADER) &&
        std::memcmp(header, IPC_MAGIC, 6) == 0)
    {
        std::memcpy(&length, header + 6, sizeof length);
        answer.resize(length);
        // A reply cut short is dropped, so callers never parse half an answer.
        if (!ReceiveAll(fd, &answer[0], length))
            answer.clear();
    }
    close(fd);
    return answer;
}

// Owned by the timer: AskFocus deletes it in the same call that ends the timer.
struct FocusRequest
{
    std::string command;
    gint64 giveUp;
};

// Asks sway until the window is there to focus, or gives up.
gboolean AskFocus(gpointer data)
{
    FocusRequest* request = static_cast<FocusRequest*>(data);
    const std::string answer = SwayAsk(IPC_RUN_COMMAND, request->command);
    // Both spacings of the JSON count as success. An empty answer ends the retries too, while a
    // refusal, as when no window matches yet, keeps the timer going until giveUp.
    if (answer.find("\"success\": true") != std::string::npos ||
        answer.find("\"success\":true") != std::string::npos || answer.empty() ||
        g_get_monotonic_time() > request->giveUp)
    {
        delete request;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

}

bool FocusedOutputCorner(const std::string& outputs, wxPoint& corner)
{
    // A scan of just enough JSON: each output is an object at depth 2, its
    // "focused" a member there, its "rect" an object whose x and y sit at
    // depth 3.
    std::vector<std::string> opener(1);   // the key that opened each depth
    std::string key;
    bool focused = false, hasX = false, hasY = false;
    long x = 0, y = 0;
    const size_t n = outputs.size();
    for (size_t i = 0; i < n; ++i)
    {
        const char c = outputs[i];
        if (c == '"')
        {
            std::string text;
            // A backslash is dropped and the character after it taken as it is, so an escaped
            // quote does not end the string.
            for (++i; i < n && outputs[i] != '"'; ++i)
                text += outputs[i] == '\\' && i + 1 < n ? outputs[++i] : outputs[i];
            size_t next = i + 1;
            while (next < n && std::isspace(static_cast<unsigned char>(outputs[next])))
                ++next;
            key = next < n && outputs[next] == ':' ? text : std::string();
        }
        else if (c == '{' || c == '[')
        {
            // opener holds one entry more than the depth: 2 in the array, 3 in an output, 4 in its
            // rect.
            opener.push_back(key);
            key.clear();
            if (opener.size() == 3 && c == '{')
                focused = hasX = hasY = false;
        }
        else if (c == '}' || c == ']')
        {
            // Judged at the closing brace, as focused and rect may come in either order.
            if (opener.size() == 3 && c == '}' && focused && hasX && hasY)
            {
                corner = wxPoint(int(x), int(y));
                return true;
            }
            if (opener.size() > 1)
                opener.pop_back();
            key.clear();
        }
        else if (c == ',')
            key.clear();
        else if (!key.empty() && !std::isspace(static_cast<unsigned char>(c)) && c != ':')
        {
            char* end = nullptr;
            // Read at the value's first character: -1920 is taken whole from the minus sign, and
            // clearing the key below keeps its digits from being read again.
            const long number = std::strtol(outputs.c_str() + i, &end, 10);
            if (opener.size() == 3 && key == "focused")
                focused = outputs.compare(i, 4, "true") == 0;
            else if (opener.size() == 4 && opener[3] == "rect" && end != outputs.c_str() + i)
            {
                if (key == "x")
                    x = number, hasX = true;
                else if (key == "y")
                    y = number, hasY = true;
            }
            key.clear();
        }
    }
    return false;
}

std::string FocusCommand(int pid, const std::string& title)
{
    // The title as a regular expression matching it alone, in quotes.
    std::string pattern = "^";
    // With pid 42 the title a.b gives [pid=42 title="^a\.b$"] focus.
    for (char c : title)
    {
        if (std::strchr("\\^$.|?*+()[]{}", c))
            pattern += "\\";
        if (c == '"' || c == '\\')
            pattern += "\\";
        pattern += c;
    }
    return "[pid=" + std::to_string(pid) + " title=\"" + pattern + "$\"] focus";
}

void FocusWindowWhenShown(const std::string& title)
{
    const char* sway = std::getenv("SWAYSOCK");
    if (!sway || !*sway)
        return;
    FocusRequest* request = new FocusRequest{FocusCommand(int(getpid()), title),
                                             g_get_monotonic_time() + FOCUS_GIVE_UP_US};
    g_timeout_add(FOCUS_RETRY_MS, AskFocus, request);
}

bool SwayFocusedOutput(wxPoint& corner)
{
    // An empty answer scans to false and leaves corner as it was.
    return FocusedOutputCorner(SwayAsk(IPC_GET_OUTPUTS, std::string()), corner);
}
}
