/*
 * Checks the XDG autostart support against real files in a temporary directory: quoting of the
 * Exec value, writing, reading and removing the desktop entry, choosing the user's directory, and
 * finding the running program through /proc. Several tests build an InicioAutomaticoXdg from a
 * directory and a program path, then compare what its methods report with what is on disk. The
 * last test drives the same kind of object through the page's commands, which reach it by the
 * pointer stored in the Ambiente.
 */
#include "plataforma/inicio_automatico_xdg.hpp"

#include "app/estado_app.hpp"
#include "app/invocar_comando.hpp"
#include "nucleo/runtime.hpp"

#include "apoio/pasta_temporaria.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brivo::plataforma {
namespace {

namespace fs = std::filesystem;
using testes::PastaTemporaria;

// A file that cannot be opened gives an empty string instead of an error, so a missing entry shows
// up as a text mismatch in the caller.
std::string ler(const fs::path& arquivo) {
    std::ifstream entrada(arquivo);
    std::stringstream texto;
    texto << entrada.rdbuf();
    return texto.str();
}

TEST(InicioAutomaticoXdg, ArgumentoExecComEscapesDaDesktopEntry) {
    // Two escaping layers add up. Quoting puts a backslash before a quote, dollar, backtick or
    // backslash, and the string layer then doubles each backslash: a quote ends up with two in
    // front, and a single backslash becomes four. A percent sign is doubled because it would
    // otherwise start a field code. A real newline becomes the two characters \n, with one
    // backslash only.
    const std::pair<std::string_view, std::string_view> casos[] = {
        {"/usr/bin/brivo-tui", R"("/usr/bin/brivo-tui")"},
        {"/opt/Brivo Tui/brivo", R"("/opt/Brivo Tui/brivo")"},
        {R"(/a"b)", R"("/a\\"b")"},
        {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/100%/x", R"("/100%%/x")"},
        {"/a\nb", R"("/a\nb")"},
    };
    for (const auto& [caminho, esperado] : casos) EXPECT_EQ(argumento_exec_desktop(caminho), esperado) << caminho;
}

TEST(InicioAutomaticoXdg, HabilitarGravaODesktopEDesabilitarRemove) {
    PastaTemporaria pasta;
    const fs::path autostart = pasta.caminho / "config" / "autostart";  // ainda não existe
    // The space in the path makes the Exec line checked below depend on the quoting.
    InicioAutomaticoXdg inicio(autostart, "/opt/Brivo Tui/brivo-tui");
    EXPECT_EQ(inicio.arquivo(), autostart / "app.brivoorvento.tui.desktop");

    // A directory that does not exist yet is a successful answer of false, not a failure.
    ASSERT_TRUE(inicio.habilitado().ok());
    EXPECT_FALSE(*inicio.habilitado());

    ASSERT_TRUE(inicio.habilitar().ok());
    EXPECT_EQ(ler(inicio.arquivo()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Brivo Tui\n"
              "Exec=\"/opt/Brivo Tui/brivo-tui\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_TRUE(*inicio.habilitado());
    ASSERT_TRUE(inicio.habilitar().ok());  // de novo: substitui, não duplica
    // Counts everything in the directory, so a leftover temporary file would fail here as well as
    // a second entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart), fs::directory_iterator()), 1);

    ASSERT_TRUE(inicio.desabilitar().ok());
    EXPECT_FALSE(fs::exists(inicio.arquivo()));
    EXPECT_FALSE(*inicio.habilitado());
    EXPECT_TRUE(inicio.desabilitar().ok());  // já desabilitado não é erro
}

TEST(InicioAutomaticoXdg, EntradaDesligadaPeloAmbienteNaoContaComoHabilitada) {
    PastaTemporaria pasta;
    InicioAutomaticoXdg inicio(pasta.caminho, "/usr/bin/brivo-tui");
    // A file being present is not enough: Hidden=true or the GNOME key set to false turns it off,
    // even with spaces around the equals sign. The third case stays enabled because its Hidden key
    // belongs to another group, not to [Desktop Entry].
    const std::pair<std::string_view, bool> conteudos[] = {
        {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n", false},
        {"[Desktop Entry]\nExec=x\n[Desktop Action y]\nHidden=true\n", true},
        {"[Desktop Entry]\nHidden=false\n", true},
    };
    for (const auto& [conteudo, esperado] : conteudos) {
        // The temporary stream truncates the previous case and closes at the end of this
        // statement, so the text is on disk before habilitado() reads it.
        std::ofstream(inicio.arquivo()) << conteudo;
        auto r = inicio.habilitado();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, esperado) << conteudo;
    }
}

TEST(InicioAutomaticoXdg, FalhaDeGravacaoViraFraseEmPortugues) {
    PastaTemporaria pasta;
    const fs::path arquivo_no_caminho = pasta.caminho / "ocupado";
    std::ofstream(arquivo_no_caminho) << "x";
    // A regular file stands where a parent directory is needed, so creating the path fails
    // whatever the user's permissions are, even for root.
    InicioAutomaticoXdg inicio(arquivo_no_caminho / "autostart", "/usr/bin/brivo-tui");
    auto r = inicio.habilitar();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.erro().starts_with("Não foi possível habilitar o início automático: ")) << r.erro();
    EXPECT_TRUE(r.erro().ends_with(".")) << r.erro();
}

// Muda variáveis do processo: restaura o valor anterior ao sair.
struct Variavel {
    Variavel(const char* nome, const char* valor) : nome_(nome) {
        // The value is copied into a string because the pointer from getenv may stop being valid
        // once setenv or unsetenv runs.
        if (const char* v = std::getenv(nome)) antigo_ = v;
        if (valor) ::setenv(nome, valor, 1);
        else ::unsetenv(nome);
    }
    // A variable that was absent is removed again rather than left empty.
    ~Variavel() {
        if (antigo_) ::setenv(nome_, antigo_->c_str(), 1);
        else ::unsetenv(nome_);
    }
    // Only the pointer is kept, so the name must outlive this object; string literals do.
    const char* nome_;
    std::optional<std::string> antigo_;
};

TEST(InicioAutomaticoXdg, PastaDoUsuarioSegueXdgConfigHome) {
    Variavel home("HOME", "/home/maria");
    {
        Variavel xdg("XDG_CONFIG_HOME", "/tmp/cfg");
        EXPECT_EQ(*diretorio_autostart_do_usuario(), fs::path("/tmp/cfg/autostart"));
    }
    // Unset, empty and relative values are all ignored in favour of $HOME/.config. The cast lets
    // the list deduce const char* for its three elements.
    for (const char* ignorada : {(const char*)nullptr, "", "relativa/cfg"}) {
        Variavel xdg("XDG_CONFIG_HOME", ignorada);
        EXPECT_EQ(*diretorio_autostart_do_usuario(), fs::path("/home/maria/.config/autostart"));
    }
}

TEST(InicioAutomaticoXdg, ExecutavelSubstituidoEnquantoRodaDaOCaminhoDeAntes) {
    PastaTemporaria pasta;
    const fs::path programa = pasta.caminho / "brivo-tui";
    // A private copy is run because the test later deletes and replaces the program's file.
    fs::copy_file("/bin/sleep", programa);
    fs::permissions(programa, fs::perms::owner_all);
    // O pipe fecha sozinho no exec (O_CLOEXEC): fim de arquivo = o filho já é o programa.
    int pipe_exec[2];
    ASSERT_EQ(::pipe2(pipe_exec, O_CLOEXEC), 0);
    pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        ::execl(programa.c_str(), "brivo-tui", "30", static_cast<char*>(nullptr));
        (void)!::write(pipe_exec[1], "x", 1);
        ::_exit(127);
    }
    ::close(pipe_exec[1]);
    char falhou;
    // Zero bytes means the exec succeeded and closed the child's write end; one byte means execl
    // returned and the child wrote "x". The parent must close its own write end first, or this
    // read would never reach end of file.
    const bool executou = ::read(pipe_exec[0], &falhou, 1) == 0;
    ::close(pipe_exec[0]);
    const fs::path link = "/proc/" + std::to_string(filho) + "/exe";
    // Non-fatal checks from here on, so that a failure still reaches the kill and waitpid that
    // clean up the child.
    EXPECT_TRUE(executou);
    EXPECT_EQ(*caminho_do_executavel(link), programa);
    // A atualização troca o arquivo: o link passa a dizer "(deleted)".
    fs::remove(programa);
    // The new file has the same path but is not the one the child is running, so the kernel keeps
    // marking the link as deleted.
    std::ofstream(programa) << "novo";
    EXPECT_EQ(fs::read_symlink(link).string(), programa.string() + " (deleted)");
    // The suffix is stripped, giving a path that now leads to the replacement.
    EXPECT_EQ(*caminho_do_executavel(link), programa);
    ::kill(filho, SIGKILL);
    ::waitpid(filho, nullptr, 0);
}

TEST(InicioAutomaticoXdg, ComandosDaPaginaLigamEDesligam) {
    PastaTemporaria pasta;
    InicioAutomaticoXdg inicio(pasta.caminho, "/usr/bin/brivo-tui");
    nucleo::Runtime runtime(1, 1);
    app::Ambiente ambiente{runtime, std::make_shared<app::EstadoApp>(), {.inicio_automatico = &inicio}};
    using testes::como_texto;
    using testes::invocar;

    EXPECT_EQ(como_texto(invocar(ambiente, "inicio_automatico_habilitado")), "false");
    // Success without a value is written as null; a failure would read "erro: ..." and break the
    // comparison.
    EXPECT_EQ(como_texto(invocar(ambiente, "definir_inicio_automatico", R"({"habilitado":true})")), "null");
    EXPECT_TRUE(fs::exists(inicio.arquivo()));
    EXPECT_EQ(como_texto(invocar(ambiente, "inicio_automatico_habilitado")), "true");
    EXPECT_EQ(como_texto(invocar(ambiente, "definir_inicio_automatico", R"({"habilitado":false})")), "null");
    EXPECT_FALSE(fs::exists(inicio.arquivo()));
    EXPECT_EQ(como_texto(invocar(ambiente, "inicio_automatico_habilitado")), "false");
}

}  // namespace
}  // namespace brivo::plataforma
