// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later

// Helper of lv2-description.sh: a lilv host that instantiates the built LV2
// (found through LV2_PATH) with the block lengths passed as each host passes
// them: an atom:Int of 4 bytes (jalv, Ardour), an atom:Int of 8 bytes
// (Audacity 3.2) and an atom:Long; it runs a block through each instance.
// Prints one line per way and exits 0 when every way gave an instance.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// The ids handed out so far, shared by main and every instance: both sides map through this one
// table, so a key or type that main puts into the options has the same number when the plug-in
// looks it up.
std::map<std::string, LV2_URID> uris;

// The new id is computed from the size before the insertion, so ids run 1, 2, 3 and 0 stays free.
// A URI seen before keeps its entry: emplace then inserts nothing and returns the old id.
LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    return uris.emplace (uri, (LV2_URID) uris.size() + 1).first->second;
}

struct Way
{
    const char* name;
    const char* type;
    uint32_t size;
};
} // namespace

int main()
{
    constexpr uint32_t blockLength = 512;
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, "urn:vorn:xy");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);

    if (plugin == nullptr)
    {
        std::printf ("lilv finds no urn:vorn:xy\n");
        return 2;
    }

    // The handle is null because mapUri ignores it and uses the table above.
    LV2_URID_Map map { nullptr, mapUri };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    LilvNode* audio = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
    LilvNode* control = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
    LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* input = lilv_new_uri (world, LILV_URI_INPUT_PORT);
    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    // Indexed by port number, like the connection loop below; the two null arguments skip the
    // minimum and maximum.
    std::vector<float> defaults (numPorts);
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

    auto failures = 0;

    for (const auto& way : { Way { "atom:Int of 4 bytes", LV2_ATOM__Int, 4 }, Way { "atom:Int of 8 bytes", LV2_ATOM__Int, 8 },
                             Way { "atom:Long", LV2_ATOM__Long, 8 } })
    {
        const int32_t length32 = (int32_t) blockLength;
        const int64_t length64 = (int64_t) blockLength;
        // Both integers live until the end of this pass, so the pointer holds while the instance
        // exists. The two 8-byte ways pass the same bytes and differ only in the type id.
        const void* value = way.size == 4 ? (const void*) &length32 : (const void*) &length64;
        const auto type = mapUri (nullptr, way.type);
        // Minimum, maximum and nominal, as Audacity passes them.
        const LV2_Options_Option options[] {
            { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__minBlockLength), way.size, type, value },
            { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__maxBlockLength), way.size, type, value },
            { LV2_OPTIONS_INSTANCE, 0, mapUri (nullptr, LV2_BUF_SIZE__nominalBlockLength), way.size, type, value },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        // The all-zero last entry ends the option array; mapUri gives no id 0, so no real key can
        // end it early.
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
        const LV2_Feature* features[] { &mapFeature, &bounded, &optionsFeature, nullptr };

        LilvInstance* instance = lilv_plugin_instantiate (plugin, 48000.0, features);
        std::printf ("block lengths as %s: %s\n", way.name, instance != nullptr ? "an instance" : "no instance");

        if (instance == nullptr)
        {
            // A refused way is counted and the remaining ones are still tried.
            ++failures;
            continue;
        }

        std::vector<std::vector<float>> audioBuffers;
        // A fresh copy for each way, so what one instance writes to its control ports doesn't
        // reach the next.
        std::vector<float> controls (defaults);
        std::vector<std::vector<uint8_t>> atomBuffers;
        audioBuffers.reserve (numPorts);
        atomBuffers.reserve (numPorts);

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);

            if (lilv_port_is_a (plugin, port, audio))
            {
                audioBuffers.emplace_back (blockLength, 0.0f);
                lilv_instance_connect_port (instance, i, audioBuffers.back().data());
            }
            else if (lilv_port_is_a (plugin, port, control))
            {
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (plugin, port, atom))
            {
                // An empty sequence in, room for one out.
                atomBuffers.emplace_back (65536, 0);
                auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (atomBuffers.back().data());
                const auto isInput = lilv_port_is_a (plugin, port, input);
                sequence->atom.type = isInput ? mapUri (nullptr, LV2_ATOM__Sequence) : mapUri (nullptr, LV2_ATOM__Chunk);
                // An atom's size leaves out its own 8-byte header. An input holds just the
                // sequence body's header, thus no events; an output states its free room, 65536 -
                // 8 = 65528 bytes.
                sequence->atom.size = isInput ? sizeof (LV2_Atom_Sequence_Body) : 65536 - sizeof (LV2_Atom);
                lilv_instance_connect_port (instance, i, sequence);
            }
        }

        lilv_instance_activate (instance);
        // The frame count equals both the block length given in the options and the size of each
        // audio buffer; a larger one would run past them.
        lilv_instance_run (instance, blockLength);
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    // Nodes belong to the world, so they are freed before it.
    lilv_node_free (input);
    lilv_node_free (atom);
    lilv_node_free (control);
    lilv_node_free (audio);
    lilv_node_free (uri);
    lilv_world_free (world);
    // 1 means that at least one way gave no instance; 2, above, that the plug-in wasn't found at
    // all.
    return failures == 0 ? 0 : 1;
}
