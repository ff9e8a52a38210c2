{
  "targets": [
    {
      "target_name": "synods",
      "sources": ["src/addon.cpp", "src/call.cpp", "src/operations.cpp"],
      "include_dirs": [
        "<!(node -p \"require('node-addon-api').include_dir\")",
        "<!@(node scripts/pkgconfig.js include_dirs)"
      ],
      "libraries": [
        "<!@(node scripts/pkgconfig.js libraries)"
      ],
      "ldflags": [
        "<!@(node scripts/pkgconfig.js ldflags)"
      ],
      "defines": ["NAPI_VERSION=8", "NODE_ADDON_API_DISABLE_DEPRECATED"],
      "cflags!": ["-fno-exceptions"],
      "cflags_cc!": ["-fno-exceptions", "-std=gnu++17"],
      "cflags_cc": ["-std=c++17", "-fexceptions", "-Wall", "-Wextra"],
      "conditions": [
        ["'<!(node -p \"process.env.SYNODS_WERROR || 0\")'=='1'", {"cflags_cc": ["-Werror"]}]
      ]
    }
  ]
}
