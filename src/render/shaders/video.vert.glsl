// Passes the clip-space position through with the texcoord and colour.
layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec2 inTexcoord;
layout(location = 2) in vec4 inColor;

out vec2 texcoord;
out vec4 color;

void main() {
    gl_Position = vec4(inPosition, 0.0, 1.0);
    texcoord = inTexcoord;
    color = inColor;
}
