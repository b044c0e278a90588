// The installer's default plug-in, built under the configured product's name (Splintwood3 unless the
// maker names another): a stereo gain with one parameter, small enough to read at a glance and real
// enough for any host to load and play. Makers replace it with their own build (see the README).

#include "DistrhoPlugin.hpp"

#include <cmath>

// The build passes the version it was made as, so an older build can be made from the same source.
#ifndef SPLINTWOOD3_VERSION_MAJOR
#error "SPLINTWOOD3_VERSION_MAJOR, _MINOR and _MICRO are set by the build"
#endif

START_NAMESPACE_DISTRHO

namespace
{
constexpr float defaultGainDb = -6.0f;

float gainFactor(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}
} // namespace

class Splintwood3Plugin : public Plugin
{
public:
    Splintwood3Plugin() : Plugin(1, 0, 0) {}

protected:
    const char* getLabel() const override
    {
        return BK_PLUGIN_LABEL;
    }
    const char* getDescription() const override
    {
        return "Stereo gain.";
    }
    const char* getMaker() const override
    {
        return BK_MAKER_NAME;
    }
    const char* getHomePage() const override
    {
        return "https://" BK_WEBSITE_HOST BK_PRODUCT_PAGE_PATH;
    }
    const char* getLicense() const override
    {
        return "ISC";
    }

    uint32_t getVersion() const override
    {
        return d_version(SPLINTWOOD3_VERSION_MAJOR, SPLINTWOOD3_VERSION_MINOR, SPLINTWOOD3_VERSION_MICRO);
    }

    int64_t getUniqueId() const override
    {
        return BK_PLUGIN_UNIQUE_ID;
    }

    void initParameter(uint32_t index, Parameter& parameter) override
    {
        if (index != 0)
            return;
        parameter.hints = kParameterIsAutomatable;
        parameter.name = "Gain";
        parameter.symbol = "gain";
        parameter.unit = "dB";
        parameter.ranges.def = defaultGainDb;
        parameter.ranges.min = -24.0f;
        parameter.ranges.max = 12.0f;
    }

    float getParameterValue(uint32_t index) const override
    {
        return index == 0 ? gainDb : 0.0f;
    }

    void setParameterValue(uint32_t index, float value) override
    {
        if (index != 0)
            return;
        gainDb = value;
        gain = gainFactor(value);
    }

    void run(const float** inputs, float** outputs, uint32_t frames) override
    {
        for (uint32_t channel = 0; channel < 2; ++channel)
            for (uint32_t i = 0; i < frames; ++i)
                outputs[channel][i] = inputs[channel][i] * gain;
    }

private:
    float gainDb = defaultGainDb;
    float gain = gainFactor(defaultGainDb);

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Splintwood3Plugin)
};

Plugin* createPlugin()
{
    return new Splintwood3Plugin();
}

END_NAMESPACE_DISTRHO
