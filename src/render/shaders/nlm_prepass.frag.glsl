// First pass of the non-local-means filter: the mean of each pixel's
// surroundings, texel offsets -4 to +4 in both directions. Every sample sits
// between two texels in each direction, so the linear sampler averages four
// texels and 8 x 8 samples cover the whole 9 x 9 window.
in vec2 texcoord;
in vec4 color;
out vec4 fragColor;

uniform sampler2D t0;

void main() {
    vec2 texel = 1.0 / vec2(textureSize(t0, 0));
    vec4 sum = vec4(0.0);
    for (int dy = -4; dy < 4; ++dy) {
        for (int dx = -4; dx < 4; ++dx) {
            sum += texture(t0, texcoord + (vec2(dx, dy) + 0.5) * texel);
        }
    }
    fragColor = sum * 0.015625;
}
