// The players' figure (models/figures/wanderer.md3): its own shaders are the ochre
// livery; the skins in models/figures/*.skin dress it in others. Lit as the world
// lights the place it stands.

models/figures/wanderer_head
{
	{
		map models/figures/face.png
		rgbGen lightingDiffuse
	}
}

models/figures/wanderer_torso
{
	{
		map models/figures/ochre.jpg
		rgbGen lightingDiffuse
	}
}

models/figures/wanderer_arms
{
	{
		map models/figures/ochre.jpg
		rgbGen lightingDiffuse
	}
}

models/figures/wanderer_legs
{
	{
		map models/figures/trousers.jpg
		rgbGen lightingDiffuse
	}
}

models/figures/teal
{
	{
		map models/figures/teal.jpg
		rgbGen lightingDiffuse
	}
}
