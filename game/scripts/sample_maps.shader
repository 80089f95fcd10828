// The sample maps' surfaces: light-mapped walls and floors, the court's pool, the
// tower's mist, the flare of its lamp and the dusk sky over the court. Textures are
// written at build time by mktextures (tools/mkmap/mkmap_textures.cpp), each named
// with the extension of the format it is written in.

textures/mkmap/wall
{
	{
		map $lightmap
		rgbGen identity
	}
	{
		map textures/mkmap/wall.tga
		blendFunc filter
		rgbGen identity
	}
}

textures/brinefold/floor
{
	surfaceparm metalsteps
	{
		map $lightmap
		rgbGen identity
	}
	{
		map textures/brinefold/floor.jpg
		blendFunc filter
		rgbGen identity
	}
}

// Two layers of the same ripples drifting across each other, the surface itself
// heaving a little.
textures/brinefold/water
{
	surfaceparm water
	surfaceparm trans
	cull disable
	deformVertexes wave 64 sin 0 1.5 0 0.4
	{
		map textures/brinefold/water.png
		blendFunc add
		rgbGen vertex
		tcMod turb 0 0.05 0 0.2
		tcMod scroll 0.04 0.02
	}
	{
		map textures/brinefold/water.png
		blendFunc add
		rgbGen wave sin 0.35 0.1 0 0.25
		tcMod scale 0.5 0.5
		tcMod scroll -0.03 0.05
	}
}

textures/brinefold/mist
{
	surfaceparm fog
	surfaceparm trans
	surfaceparm nonsolid
	surfaceparm nolightmap
	fogparms ( 0.55 0.6 0.65 ) 160
}

textures/brinefold/flare
{
	{
		map textures/brinefold/flare.png
		blendFunc add
		rgbGen vertex
	}
}

// The open sky over the court: the far box at dusk, a layer of thin clouds drifting
// over it.
textures/brinefold/sky
{
	surfaceparm sky
	surfaceparm noimpact
	surfaceparm nolightmap
	skyparms env/brinefold/dusk 512 -
	{
		map textures/brinefold/clouds.png
		blendFunc blend
		tcMod scroll 0.01 0.004
	}
}
