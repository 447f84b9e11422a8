// Os desenhos dos dois conjuntos de ícones, num quadrado de 24 unidades. Cada ícone é uma
// lista de elementos SVG [marca, atributos]; quem desenha (icones.jsx) decide traço e cor.
// Ficam num módulo simples para que o teste de unidade confira nomes e formas sem JSX.

// Monofone: concha de ouvir no alto à esquerda, de falar embaixo à direita; o canto superior
// direito fica livre para os sinais das variantes (setas, ondas, cruz, relógio).
const MONOFONE =
  "M6.5 3.5C5 3.5 3.5 4.8 3.8 6.8C4.6 13.6 10.4 19.4 17.2 20.2C19.2 20.5 20.5 19 20.5 17.5" +
  "V15.6C20.5 15 20.1 14.5 19.5 14.3L16.6 13.4C16.1 13.2 15.5 13.4 15.2 13.8L14.2 15.1" +
  "C11.8 13.9 10.1 12.2 8.9 9.8L10.2 8.8C10.6 8.5 10.8 7.9 10.6 7.4L9.7 4.5C9.5 3.9 9 3.5 8.4 3.5Z";

const monofone = ["path", { d: MONOFONE }];

/** `AssetIcon`: desenhos de linha, traço 1,5. */
export const DESENHOS_ASSET = {
  chamada: [monofone],
  receber: [monofone, ["path", { d: "M20.5 3.5L14.5 9.5" }], ["path", { d: "M14.5 5.2V9.5H18.8" }]],
  tocando: [monofone, ["path", { d: "M14 3.5A6.5 6.5 0 0 1 20.5 10" }], ["path", { d: "M14 6.8A3.2 3.2 0 0 1 17.2 10" }]],
  enviar: [monofone, ["path", { d: "M14.5 9.5L20.5 3.5" }], ["path", { d: "M16.2 3.5H20.5V7.8" }]],
  silencioso: [monofone, ["path", { d: "M3 3L21 21" }]],
  formando: [
    ["path", { d: "M2.5 9.2L12 4.5L21.5 9.2L12 13.9Z" }],
    ["path", { d: "M6.5 11.4V15.8C6.5 17.4 9 18.8 12 18.8S17.5 17.4 17.5 15.8V11.4" }],
    ["path", { d: "M21.5 9.2V14.5" }],
  ],
  cancelar: [monofone, ["path", { d: "M15.2 4.2L19.8 8.8" }], ["path", { d: "M19.8 4.2L15.2 8.8" }]],
  historico: [monofone, ["circle", { cx: "17.5", cy: "6.5", r: "3.5" }], ["path", { d: "M17.5 4.9V6.6L18.6 7.5" }]],
  perdida: [monofone, ["path", { d: "M13.5 4L17 7.5L21 3.5" }], ["path", { d: "M18.2 3.5H21V6.3" }]],
  teclado: [
    ["circle", { cx: "6", cy: "4.5", r: "1.6" }],
    ["circle", { cx: "12", cy: "4.5", r: "1.6" }],
    ["circle", { cx: "18", cy: "4.5", r: "1.6" }],
    ["circle", { cx: "6", cy: "9.5", r: "1.6" }],
    ["circle", { cx: "12", cy: "9.5", r: "1.6" }],
    ["circle", { cx: "18", cy: "9.5", r: "1.6" }],
    ["circle", { cx: "6", cy: "14.5", r: "1.6" }],
    ["circle", { cx: "12", cy: "14.5", r: "1.6" }],
    ["circle", { cx: "18", cy: "14.5", r: "1.6" }],
    ["circle", { cx: "12", cy: "19.5", r: "1.6" }],
  ],
  usuario: [
    ["circle", { cx: "12", cy: "8", r: "3.8" }],
    ["path", { d: "M4.5 20.5C5.3 16.6 8.3 14.5 12 14.5S18.7 16.6 19.5 20.5" }],
  ],
};

const pontos = (lista) => lista.map(([cx, cy]) => ["circle", { cx: String(cx), cy: String(cy), r: "1" }]);

const raiosDoSol = [
  "M19 12H21.5", "M16.95 16.95L18.72 18.72", "M12 19V21.5", "M7.05 16.95L5.28 18.72",
  "M5 12H2.5", "M7.05 7.05L5.28 5.28", "M12 5V2.5", "M16.95 7.05L18.72 5.28",
].map((d) => ["path", { d }]);

const MICROFONE = [
  ["rect", { x: "9", y: "3", width: "6", height: "11", rx: "3" }],
  ["path", { d: "M5.5 11A6.5 6.5 0 0 0 18.5 11" }],
  ["path", { d: "M12 17.5V21" }],
  ["path", { d: "M9 21H15" }],
];

const MOLDURA_SETA = "M11 4.5H6.5A2 2 0 0 0 4.5 6.5V17.5A2 2 0 0 0 6.5 19.5H17.5A2 2 0 0 0 19.5 17.5V13";

/** `Icone`: desenhos de traço 1,8, sem preenchimento. */
export const DESENHOS_ICONE = {
  ajustes: [
    ["path", { d: "M4 8H6.8" }],
    ["path", { d: "M11.2 8H20" }],
    ["circle", { cx: "9", cy: "8", r: "2.2" }],
    ["path", { d: "M4 16H12.8" }],
    ["path", { d: "M17.2 16H20" }],
    ["circle", { cx: "15", cy: "16", r: "2.2" }],
  ],
  apagar: [
    ["path", { d: "M9 5H19A2 2 0 0 1 21 7V17A2 2 0 0 1 19 19H9L3 12Z" }],
    ["path", { d: "M12 9.5L17 14.5" }],
    ["path", { d: "M17 9.5L12 14.5" }],
  ],
  avancar: [["path", { d: "M9.5 6L15.5 12L9.5 18" }]],
  atender: [monofone],
  atualizar: [
    ["path", { d: "M5 9.5A7.5 7.5 0 0 1 19 9.5" }],
    ["path", { d: "M19 4.8V9.5H14.3" }],
    ["path", { d: "M19 14.5A7.5 7.5 0 0 1 5 14.5" }],
    ["path", { d: "M5 19.2V14.5H9.7" }],
  ],
  busca: [["circle", { cx: "10.5", cy: "10.5", r: "6" }], ["path", { d: "M15 15L20 20" }]],
  minimizar: [["path", { d: "M5 12H19" }]],
  cadeado: [
    ["rect", { x: "5", y: "10.5", width: "14", height: "10", rx: "2.5" }],
    ["path", { d: "M8 10.5V7.5A4 4 0 0 1 16 7.5V10.5" }],
    ["path", { d: "M12 14.5V16.5" }],
  ],
  check: [["path", { d: "M5 12.5L9.5 17L19 7.5" }]],
  desligar: [
    [
      "path",
      {
        d:
          "M3.5 14.2C3.5 13.2 3.9 12.3 4.7 11.7C7 9.9 9.4 9 12 9S17 9.9 19.3 11.7C20.1 12.3 20.5 13.2 20.5 14.2" +
          "V15.5C20.5 16.3 19.8 17 19 17H16.3C15.5 17 14.8 16.3 14.8 15.5V13.9C13.9 13.5 13 13.4 12 13.4" +
          "S10.1 13.5 9.2 13.9V15.5C9.2 16.3 8.5 17 7.7 17H5C4.2 17 3.5 16.3 3.5 15.5Z",
      },
    ],
  ],
  dispositivos: [
    ["path", { d: "M4.5 15V12A7.5 7.5 0 0 1 19.5 12V15" }],
    ["rect", { x: "3.5", y: "13.5", width: "4", height: "6", rx: "1.5" }],
    ["rect", { x: "16.5", y: "13.5", width: "4", height: "6", rx: "1.5" }],
    ["path", { d: "M18.5 19.5C18.5 20.7 17 21.5 15 21.5H13" }],
  ],
  email: [
    ["rect", { x: "3", y: "5.5", width: "18", height: "13", rx: "2" }],
    ["path", { d: "M3.5 7L12 13L20.5 7" }],
  ],
  entrada: [["path", { d: MOLDURA_SETA }], ["path", { d: "M10 14L19.5 4.5" }], ["path", { d: "M14 4.5H19.5V10" }]],
  escudo: [
    ["path", { d: "M12 3L19.5 6V11.5C19.5 16.1 16.4 19.8 12 21C7.6 19.8 4.5 16.1 4.5 11.5V6Z" }],
    ["path", { d: "M8.8 12.2L11 14.4L15.2 10" }],
  ],
  fechar: [["path", { d: "M6 6L18 18" }], ["path", { d: "M18 6L6 18" }]],
  historico: [
    ["path", { d: "M3.5 12A8.5 8.5 0 1 0 6 6" }],
    ["path", { d: "M8.8 5.5L6 6L6.5 3.2" }],
    ["path", { d: "M12 8V12L14.8 13.8" }],
  ],
  inicio: [
    ["path", { d: "M4 10.5L12 4L20 10.5" }],
    ["path", { d: "M6 9V19.5H18V9" }],
    ["path", { d: "M10 19.5V14.5H14V19.5" }],
  ],
  lua: [["path", { d: "M20 14.5A8 8 0 1 1 9.5 4A6.3 6.3 0 0 0 20 14.5Z" }]],
  microfone: MICROFONE,
  microfoneOff: [...MICROFONE, ["path", { d: "M4 4L20 20" }]],
  pausa: [["path", { d: "M9 5.5V18.5" }], ["path", { d: "M15 5.5V18.5" }]],
  perfil: [
    ["circle", { cx: "12", cy: "8", r: "4" }],
    ["path", { d: "M4.5 20.5C5.3 16.5 8.3 14.3 12 14.3S18.7 16.5 19.5 20.5" }],
  ],
  play: [["path", { d: "M7.5 5.2V18.8A.8 .8 0 0 0 8.7 19.5L19 12.7A.8 .8 0 0 0 19 11.3L8.7 4.5A.8 .8 0 0 0 7.5 5.2Z" }]],
  qr: [
    ["rect", { x: "4", y: "4", width: "6", height: "6", rx: "1" }],
    ["rect", { x: "14", y: "4", width: "6", height: "6", rx: "1" }],
    ["rect", { x: "4", y: "14", width: "6", height: "6", rx: "1" }],
    ["path", { d: "M7 7H7.01" }],
    ["path", { d: "M17 7H17.01" }],
    ["path", { d: "M7 17H7.01" }],
    ["path", { d: "M14 14H14.01" }],
    ["path", { d: "M17 14H20" }],
    ["path", { d: "M14 17V20" }],
    ["path", { d: "M17 17H17.01" }],
    ["path", { d: "M20 17V20H17.5" }],
  ],
  sair: [
    ["path", { d: "M10 4H6A2 2 0 0 0 4 6V18A2 2 0 0 0 6 20H10" }],
    ["path", { d: "M10 12H20" }],
    ["path", { d: "M16 8L20 12L16 16" }],
  ],
  saida: [["path", { d: MOLDURA_SETA }], ["path", { d: "M10 14L19.5 4.5" }], ["path", { d: "M10 8.5V14H15.5" }]],
  sol: [["circle", { cx: "12", cy: "12", r: "4" }], ...raiosDoSol],
  telefone: [monofone],
  teclado: pontos([[6, 6], [12, 6], [18, 6], [6, 12], [12, 12], [18, 12], [6, 18], [12, 18], [18, 18]]),
  transferir: [
    ["path", { d: "M4 8.5H19" }],
    ["path", { d: "M15.5 5L19 8.5L15.5 12" }],
    ["path", { d: "M20 15.5H5" }],
    ["path", { d: "M8.5 12L5 15.5L8.5 19" }],
  ],
  volume: [
    ["path", { d: "M4 9.5H7.5L12 5.5V18.5L7.5 14.5H4Z" }],
    ["path", { d: "M15.5 9.5A3.5 3.5 0 0 1 15.5 14.5" }],
    ["path", { d: "M18 7A7 7 0 0 1 18 17" }],
  ],
};

/** Traço e pontas de cada conjunto. */
export const TRACO_ASSET = { "stroke-width": "1.5", "stroke-linecap": "round", "stroke-linejoin": "round" };
export const TRACO_ICONE = { "stroke-width": "1.8", "stroke-linecap": "round", "stroke-linejoin": "round" };

function escaparAtributo(valor) {
  return String(valor).replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
}

/** O SVG de um ícone do conjunto `AssetIcon` como texto, em preto (serve de máscara). */
export function svgDoAsset(nome) {
  const desenho = DESENHOS_ASSET[nome];
  if (!desenho) return null;
  const atributos = (obj) =>
    Object.entries(obj)
      .map(([k, v]) => ` ${k}="${escaparAtributo(v)}"`)
      .join("");
  const corpo = desenho.map(([marca, attrs]) => `<${marca}${atributos(attrs)}/>`).join("");
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000"` +
    `${atributos(TRACO_ASSET)}>${corpo}</svg>`
  );
}

/** URL data: do SVG de um `AssetIcon`, pronta para mask-image. */
export function urlDoAsset(nome) {
  const svg = svgDoAsset(nome);
  return svg ? `data:image/svg+xml,${encodeURIComponent(svg)}` : null;
}
