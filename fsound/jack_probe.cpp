// keysynth-jack-probe: whether the JACK server that the environment names
// answers a client, asked in a process of its own so that keysynth can give
// up on a server that takes the connection and never answers. Exit status
// 0: it answered; 1: no server; 2: no libjack. It prints nothing: libjack's
// own complaints go nowhere.
#include <jack/jack.h>

#include "jack_library.h"

int main() {
    if (!loadJack()) return 2;
    jack_status_t status;
    jack_client_t* client = jackApi.jack_client_open("keysynth", JackNoStartServer, &status);
    if (!client) return 1;
    jackApi.jack_client_close(client);
    return 0;
}
