ardour {
	["type"]    = "dsp",
	name        = "BK Test Tone",
	category    = "Instrument",
	license     = "GPL-3.0-or-later",
	author      = "Plugin Manager tests",
	description = [[A 1 kHz sine with a peak of 0.25 on every output, from the first sample on]]
}

function dsp_ioconfig ()
	return { [1] = { audio_in = -1, audio_out = -1 } }
end

local rate = 48000
local phase = 0

function dsp_init (sample_rate)
	rate = sample_rate
end

function dsp_run (ins, outs, n_samples)
	local tone = {}
	for s = 1, n_samples do
		tone[s] = 0.25 * math.sin (2 * math.pi * phase)
		phase = phase + 1000 / rate
		if phase >= 1 then phase = phase - 1 end
	end
	for c = 1, #outs do
		outs[c]:set_table (tone, n_samples)
	end
end
