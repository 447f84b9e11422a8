/*
 * Turns start at login on and off by writing, removing and reading one .desktop file, whose path
 * is fixed when the object is built. `criar_inicio_automatico_xdg` finds the autostart folder from
 * the environment and the executable from its /proc link, then joins them. No on/off state is kept
 * in memory: `habilitado` reads the file on each call, so changes made by the desktop environment
 * are seen. Failures come back as sentences in Portuguese, those from the system with its message
 * included.
 */
#include "plataforma/inicio_automatico_xdg.hpp"

#include "app/identidade.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivo::plataforma {

using nucleo::falha;
using nucleo::Resultado;

namespace {

constexpr std::string_view texto_habilitar = "Não foi possível habilitar o início automático";
constexpr std::string_view texto_desabilitar = "Não foi possível desabilitar o início automático";
constexpr std::string_view texto_consultar = "Não foi possível consultar o início automático";

std::string frase(std::string_view inicio, const std::error_code& erro) {
    return fmt::format("{}: {}.", inicio, erro.message());
}

// Call it right after the failure, before another system call can replace errno.
std::error_code erro_do_sistema() { return {errno, std::generic_category()}; }

// Grava tudo ou falha; write() pode aceitar só parte do texto.
bool gravar_tudo(int fd, std::string_view texto) {
    while (!texto.empty()) {
        ssize_t n = ::write(fd, texto.data(), texto.size());
        if (n < 0) {
            // Interrupted by a signal before writing anything, so the same text is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        texto.remove_prefix(std::size_t(n));
    }
    return true;
}

// Temporário na mesma pasta e rename(2): quem lê a pasta (o ambiente de trabalho ao abrir a
// sessão) vê o arquivo antigo ou o novo inteiro, nunca um pedaço.
std::error_code gravar_atomicamente(const std::filesystem::path& destino, std::string_view texto) {
    // For `x.desktop` this gives `.x.desktop.XXXXXX`: hidden and without the .desktop ending, so
    // it does not pass for an entry while being written. Sharing the folder keeps the rename
    // within one file system.
    std::string modelo = (destino.parent_path() / ("." + destino.filename().string() + ".XXXXXX")).string();
    // Replaces the X characters in place, so from here on `modelo` is the real name that rename
    // and unlink need.
    int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0) return erro_do_sistema();
    std::error_code erro;
    // mkostemp creates the file readable only by its owner, hence the fchmod. The fsync comes
    // before the rename so that the final name does not reach the disk ahead of the contents. The
    // chain stops at the first failure, with errno still describing it.
    if (::fchmod(fd, 0644) != 0 || !gravar_tudo(fd, texto) || ::fsync(fd) != 0) erro = erro_do_sistema();
    // The descriptor is closed even after a failure, but an earlier error is the one reported.
    if (::close(fd) != 0 && !erro) erro = erro_do_sistema();
    if (!erro && ::rename(modelo.c_str(), destino.c_str()) != 0) erro = erro_do_sistema();
    // The error is already saved, so removing the temporary file cannot change what is reported.
    if (erro) {
        ::unlink(modelo.c_str());
        return erro;
    }
    // O rename só sobrevive a uma queda de energia depois que a própria pasta chega ao disco.
    // O arquivo já está no lugar e visível: uma falha aqui não desfaz nada nem vira erro.
    int pasta = ::open(destino.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pasta >= 0) {
        (void)::fsync(pasta);
        ::close(pasta);
    }
    return erro;
}

// Returns a view into the same text, so the original string must stay alive and unchanged. The
// trailing \r covers files with CRLF line endings.
std::string_view aparado(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Two passes, because the reader undoes two layers. `/opt/a$b` becomes `"/opt/a\$b"` after quoting
// and `"/opt/a\\$b"` in the file; a single backslash grows to two and then to four.
std::string argumento_exec_desktop(std::string_view argumento) {
    std::string citado = "\"";
    for (char c : argumento) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') citado += '\\';
        citado += c;
    }
    citado += '"';
    // O escape geral dos valores de texto vale antes da citação: cada \ da citação vira \\.
    std::string valor;
    for (char c : citado) {
        switch (c) {
            case '\\': valor += "\\\\"; break;
            case '\n': valor += "\\n"; break;
            case '\t': valor += "\\t"; break;
            case '\r': valor += "\\r"; break;
            case '%': valor += "%%"; break;
            default: valor += c;
        }
    }
    return valor;
}

std::string conteudo_desktop_autostart(const std::filesystem::path& executavel) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        app::nome_aplicativo, argumento_exec_desktop(executavel.string()));
}

// Members are initialized in declaration order, so `arquivo_` can use `diretorio_`; the
// `diretorio` parameter has already been moved from by then.
InicioAutomaticoXdg::InicioAutomaticoXdg(std::filesystem::path diretorio, std::filesystem::path executavel)
    : diretorio_(std::move(diretorio)),
      executavel_(std::move(executavel)),
      arquivo_(diretorio_ / (std::string(app::identificador_aplicativo) + ".desktop")) {}

Resultado<void> InicioAutomaticoXdg::habilitar() {
    std::error_code erro;
    std::filesystem::create_directories(diretorio_, erro);
    if (erro) return falha(frase(texto_habilitar, erro));
    // Replaces the whole file, so an entry that the desktop environment had switched off is on
    // again.
    erro = gravar_atomicamente(arquivo_, conteudo_desktop_autostart(executavel_));
    if (erro) return falha(frase(texto_habilitar, erro));
    return {};
}

Resultado<void> InicioAutomaticoXdg::desabilitar() {
    std::error_code erro;
    std::filesystem::remove(arquivo_, erro);  // ausente já é o estado pedido
    if (erro) return falha(frase(texto_desabilitar, erro));
    return {};
}

Resultado<bool> InicioAutomaticoXdg::habilitado() {
    std::ifstream entrada(arquivo_);
    if (!entrada) {
        // A missing file, or a path that goes through something that is not a folder, means off.
        // Other failures, such as denied permission, are errors rather than a false "off".
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return falha(frase(texto_consultar, erro_do_sistema()));
    }
    // Os ambientes de trabalho desligam uma entrada sem apagá-la, com Hidden=true ou
    // X-GNOME-Autostart-enabled=false no grupo [Desktop Entry].
    std::string linha;
    bool no_grupo = false;
    while (std::getline(entrada, linha)) {
        auto l = aparado(linha);
        if (l.starts_with('[')) {
            // Any other header, such as `[Desktop Action novo]`, closes the group, and its keys no
            // longer count.
            no_grupo = l == "[Desktop Entry]";
            continue;
        }
        if (!no_grupo) continue;
        // Splits at the first `=`; the trimming below makes `Hidden = true` equal to
        // `Hidden=true`. Blank lines and others without `=` are skipped.
        auto igual = l.find('=');
        if (igual == std::string_view::npos) continue;
        auto chave = aparado(l.substr(0, igual));
        auto valor = aparado(l.substr(igual + 1));
        if ((chave == "Hidden" && valor == "true") || (chave == "X-GNOME-Autostart-enabled" && valor == "false"))
            return false;
    }
    return true;
}

Resultado<std::filesystem::path> diretorio_autostart_do_usuario() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A variable that is set but empty is treated as unset.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / "autostart";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home) / ".config" / "autostart";
    return falha("Não foi possível encontrar a pasta de configuração do usuário.");
}

Resultado<std::filesystem::path> caminho_do_executavel(const std::filesystem::path& link) {
    std::error_code erro;
    // Reads only the text of the link. Resolving the target would fail for a replaced executable,
    // whose marked path does not exist.
    auto caminho = std::filesystem::read_symlink(link, erro);
    if (erro) return falha(fmt::format("Não foi possível localizar o executável: {}.", erro.message()));
    constexpr std::string_view marca = " (deleted)";
    const std::string texto = caminho.string();
    // The marker is removed only if no file has that literal name, since a real name may end that
    // way. `/opt/app (deleted)` loses its last 10 characters and gives `/opt/app`, accepted only
    // if it exists; otherwise the link text is returned unchanged.
    if (texto.ends_with(marca) && !std::filesystem::exists(caminho, erro)) {
        std::filesystem::path antes(texto.substr(0, texto.size() - marca.size()));
        if (std::filesystem::exists(antes, erro)) return antes;
    }
    return caminho;
}

Resultado<InicioAutomaticoXdg> criar_inicio_automatico_xdg() {
    auto diretorio = diretorio_autostart_do_usuario();
    if (!diretorio) return falha(diretorio.erro());
    auto executavel = caminho_do_executavel();
    if (!executavel) return falha(executavel.erro());
    return InicioAutomaticoXdg(std::move(*diretorio), std::move(*executavel));
}

}  // namespace brivo::plataforma
