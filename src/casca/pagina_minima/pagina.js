// A página mínima: até o front end chegar, ela exercita a ponte com o núcleo e com a janela.
// O texto que vem de fora é sempre texto (textContent), nunca marcação.
const ponte = window.webkit?.messageHandlers?.brivo;

function comando(cmd, args = {}) {
  if (!ponte) return Promise.reject(new Error("fora da janela do aplicativo"));
  return ponte.postMessage({ cmd, args });
}

function registrar(mensagem) {
  return comando("log_registrar", { nivel: "info", mensagem }).catch(() => {});
}

// Eventos da casca: ela chama esta função com o nome e a carga.
window.brivoEvento = (nome, carga) => {
  if (nome === "resized") registrar(`janela redimensionada para ${carga.largura}x${carga.altura}`);
};

document.getElementById("topo").addEventListener("mousedown", (e) => {
  if (e.button === 0 && e.detail === 1 && !e.target.closest("button")) comando("plugin:window|start_dragging").catch(() => {});
});
document.getElementById("esconder").addEventListener("click", () => comando("plugin:window|hide").catch(() => {}));
document.getElementById("fechar").addEventListener("click", () => comando("plugin:window|close").catch(() => {}));

// A política de conteúdo da janela não deixa rodar texto como código: eval falha.
function politicaAtiva() {
  try {
    (0, eval)("0");
    return false;
  } catch {
    return true;
  }
}

async function iniciar() {
  try {
    const versao = await comando("plugin:app|version");
    document.getElementById("versao").textContent = versao;
    const linhas = await comando("log_linhas", { desde: 0 });
    document.getElementById("linhas").textContent = String(linhas.length);
    const politica = politicaAtiva() ? "ativa" : "ausente";
    await registrar(`página pronta: versão ${versao}, ${linhas.length} linhas de log, política de conteúdo ${politica}`);
    await comando("tray_situacao", { situacao: "disponivel", detalhe: null });
  } catch (e) {
    await registrar(`a ponte falhou: ${e.message}`);
  }
  setInterval(async () => {
    try {
      const numero = await comando("tui_pendente");
      if (numero === null) return;
      document.getElementById("numero").textContent = numero;
      await registrar(`número recebido: ${numero}`);
      if (await comando("plugin:notification|is_permission_granted")) {
        await comando("plugin:notification|notify", { title: "Brivo Tui", body: `Número recebido: ${numero}` });
      }
    } catch (e) {
      await registrar(`tui_pendente falhou: ${e.message}`);
    }
  }, 900);
}

iniciar();
