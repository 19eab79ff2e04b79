// The placeholders, and how a PCM is known to reach a server.
#include "alsa_scan_guard.h"

#include <alsa/asoundlib.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The plugin types whose PCMs are hidden.
struct Servers {
    bool pulse;
    bool jack;
};

// Declared ahead because the two functions call each other; `depth` grows at each step, and only
// reachesServer checks it.
bool reachesServer(const char* name, Servers servers, int depth) noexcept;

// True when the PCM that `definition` gives, as ALSA has expanded it (its
// arguments and functions evaluated), plays through one of `servers`: a
// `pulse` or `jack` PCM, or one whose slave reaches one.
bool definitionReachesServer(snd_config_t* definition, Servers servers, int depth) noexcept {
    const char* text = nullptr;
    // A definition that is a plain string names another PCM, which is looked up and followed in
    // turn.
    if (snd_config_get_string(definition, &text) >= 0)  // an alias
        return text && reachesServer(text, servers, depth + 1);
    if (snd_config_get_type(definition) != SND_CONFIG_TYPE_COMPOUND) return false;
    snd_config_t* type = nullptr;
    if (snd_config_search(definition, "type", &type) >= 0 && snd_config_get_string(type, &text) >= 0 && text &&
        ((servers.pulse && std::strcmp(text, "pulse") == 0) || (servers.jack && std::strcmp(text, "jack") == 0)))
        return true;
    snd_config_iterator_t i, next;
    // Every compound child is searched, so a slave written inline as { type pulse } counts; a
    // string child counts only when its id is pcm or slave.
    snd_config_for_each(i, next, definition) {
        snd_config_t* child = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_type(child) == SND_CONFIG_TYPE_COMPOUND) {
            if (definitionReachesServer(child, servers, depth + 1)) return true;
        } else if (snd_config_get_id(child, &id) >= 0 && id &&
                   (std::strcmp(id, "pcm") == 0 || std::strcmp(id, "slave") == 0) &&
                   snd_config_get_string(child, &text) >= 0 && text && reachesServer(text, servers, depth + 1)) {
            return true;
        }
    }
    return false;
}

// The PCM `name` ("pulse", "plug:pulse") as ALSA would open it.
bool reachesServer(const char* name, Servers servers, int depth) noexcept {
    snd_config_t* definition = nullptr;
    // Past eight steps the answer is no, so PCMs that name each other end the walk instead of
    // recursing forever.
    if (depth > 8 || snd_config_search_definition(snd_config, "pcm", name, &definition) < 0) return false;
    const bool reaches = definitionReachesServer(definition, servers, depth);
    // The expanded definition is a copy that belongs to this function, so it is deleted once the
    // walk is done.
    snd_config_delete(definition);
    return reaches;
}

}  // namespace

void guardAlsaScan() noexcept {
    // Loads the global configuration if needed; on failure the configuration is left as it is.
    if (snd_config_update() < 0 || snd_config == nullptr) return;
    snd_config_t* pcm = nullptr;
    // A configuration with no pcm node gets an empty one, so the placeholder has somewhere to go.
    if (snd_config_search(snd_config, "pcm", &pcm) < 0) {
        if (snd_config_make_compound(&pcm, "pcm", 0) < 0) return;
        if (snd_config_add(snd_config, pcm) < 0) {
            // The failed add left the new node in our hands.
            snd_config_delete(pcm);
            return;
        }
    }
    snd_config_t* found = nullptr;
    // Either name already listed is enough for the scan to survive, so nothing is added.
    if (snd_config_search(pcm, "default", &found) >= 0 || snd_config_search(pcm, "dmix", &found) >= 0) return;
    snd_config_t* placeholder = nullptr;
    // A compound with no children has no type, so it is listed but fails to open.
    if (snd_config_make_compound(&placeholder, "default", 0) < 0) return;
    if (snd_config_add(pcm, placeholder) < 0) snd_config_delete(placeholder);
}

void hideServerPcms(bool pulse, bool jack) noexcept {
    // Neither server named means there is nothing to hide.
    if ((!pulse && !jack) || snd_config_update() < 0 || snd_config == nullptr) return;
    snd_config_t* pcms = nullptr;
    if (snd_config_search(snd_config, "pcm", &pcms) < 0) return;
    // Ids are gathered first and replaced in a second pass, so the walk and the lookups in
    // reachesServer see an unchanged configuration.
    std::vector<std::string> hidden;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, pcms) {
        snd_config_t* pcm = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(pcm, &id) >= 0 && id && reachesServer(id, {pulse, jack}, 0)) {
            try {
                hidden.emplace_back(id);
            } catch (const std::bad_alloc&) {
                // With memory short, nothing at all is hidden rather than only part.
                return;
            }
        }
    }
    for (const std::string& id : hidden) {
        snd_config_t* pcm = nullptr;
        snd_config_t* placeholder = nullptr;
        // An entry that is gone or cannot be deleted is skipped; otherwise a typeless compound
        // takes its place under the same id.
        if (snd_config_search(pcms, id.c_str(), &pcm) < 0 || snd_config_delete(pcm) < 0) continue;
        if (snd_config_make_compound(&placeholder, id.c_str(), 0) < 0) continue;
        if (snd_config_add(pcms, placeholder) < 0) snd_config_delete(placeholder);
    }
}
