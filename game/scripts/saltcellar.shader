// Saltcellar's light well: an iron grate across the opening in the vault's ceiling,
// its holes tested away so the sky above shows between the bars, and that sky: the
// dusk far box with the clouds drifting the other way than over brinefold's court.

textures/saltcellar/grate
{
	surfaceparm trans
	surfaceparm alphashadow
	{
		map textures/saltcellar/grate.png
		alphaFunc GE128
		depthWrite
		rgbGen identity
	}
	{
		map $lightmap
		blendFunc filter
		depthFunc equal
		rgbGen identity
	}
}

textures/saltcellar/sky
{
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nolightmap
	skyparms env/brinefold/dusk 512 -
	{
		map textures/brinefold/clouds.png
		blendFunc blend
		tcMod scroll -0.006 0.01
	}
}
